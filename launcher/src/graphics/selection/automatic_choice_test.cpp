/*
 * Checks when a saved automatic choice is used, what is derived in its place, and when a choice is
 * written. Every test starts from the shared selection marker, in which gpu-a is the confirmed
 * selection, and most tables change one detail of it per case. Saved files name gpu-b where the
 * test must tell a used file from a derived choice. The last test runs the confirmation step,
 * which writes both the audit file and the choice file.
 */
#include "launcher/src/graphics/selection/automatic_choice.h"

#include <gtest/gtest.h>

#include "base/json/record.h"
#include "launcher/src/graphics/records/saved_choice.h"
#include "launcher/src/graphics/selection/automatic_confirmation.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::hardware;
using test::selection_marker;

// All three flags are on, so the cases vary the marker and not the packages.
constexpr EnginePackageFlags kAll{true, true, true};

// Build and compatibility key are copied from the marker, so the result agrees with it until a
// case changes one side.
SavedChoice saved_for_b(const GraphicsSetupMarker& m, std::string origin = "calibration") {
  return {1, 11, m.selectedBuildId, m.compatibilityKey, "dx12", "gpu-b", "discrete", "bbbbbbbbbbbbbbbb",
          std::string(test::kContext), std::move(origin)};
}

// Calls the writer directly and so bypasses the gates of save_automatic_choice. That lets a test
// place a file which those gates would refuse.
void put_choice(const std::filesystem::path& dir, const SavedChoice& c) {
  ASSERT_TRUE(write_automatic_selection(dir / kAutomaticSelectionFile, c).has_value());
}

// Each trust test failing once falls back to derivation (here the confirmed selection gpu-a).
TEST(AutomaticChoiceTest, SavedChoiceTrustedOnlyWhileItAgrees) {
  // `choice` edits the file's side and `marker` the marker's side, so a value can be made to
  // differ or be equally bad on both. Equality alone is not enough: a backend mask of 0 or an
  // all-zero context key is refused even when both sides hold it. Two absent compatibility keys do
  // agree, while a key on one side only does not.
  struct Case {
    const char* name;
    void (*choice)(SavedChoice&);
    void (*marker)(GraphicsSetupMarker&);
    bool used;
  } cases[] = {
      {"agrees", [](SavedChoice&) {}, [](GraphicsSetupMarker&) {}, true},
      {"origin case", [](SavedChoice& c) { c.origin = "Calibration"; }, [](GraphicsSetupMarker&) {}, false},
      {"schema", [](SavedChoice& c) { c.schemaVersion = 2; }, [](GraphicsSetupMarker&) {}, false},
      {"calibration version", [](SavedChoice& c) { c.calibrationVersion = 10; }, [](GraphicsSetupMarker&) {}, false},
      {"build", [](SavedChoice& c) { c.buildId = "build-8"; }, [](GraphicsSetupMarker&) {}, false},
      {"key only saved", [](SavedChoice&) {}, [](GraphicsSetupMarker& m) { m.compatibilityKey.reset(); }, false},
      {"key only marker", [](SavedChoice& c) { c.compatibilityKey.reset(); }, [](GraphicsSetupMarker&) {}, false},
      {"key differs", [](SavedChoice& c) { c.compatibilityKey->backendMask = 8; }, [](GraphicsSetupMarker&) {},
       false},
      {"no key either", [](SavedChoice& c) { c.compatibilityKey.reset(); },
       [](GraphicsSetupMarker& m) { m.compatibilityKey.reset(); }, true},
      {"invalid key on both", [](SavedChoice& c) { c.compatibilityKey->backendMask = 0; },
       [](GraphicsSetupMarker& m) { m.compatibilityKey->backendMask = 0; }, false},
      {"no such profile", [](SavedChoice& c) { c.adapterKind = "integrated"; }, [](GraphicsSetupMarker&) {}, false},
      {"interrupted", [](SavedChoice&) {},
       [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"dx12@gpu-b"}; }, false},
      {"failed candidate", [](SavedChoice&) {},
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].application = "failed"; }, false},
      {"fingerprint", [](SavedChoice& c) { c.adapterFingerprint = "dddddddddddddddd"; }, [](GraphicsSetupMarker&) {},
       false},
      {"context", [](SavedChoice& c) { c.contextKey = "2222222222222222"; }, [](GraphicsSetupMarker&) {}, false},
      {"zero context on both", [](SavedChoice& c) { c.contextKey = "0000000000000000"; },
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].contextKey = "0000000000000000"; }, false},
      {"evidence", [](SavedChoice&) {},
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].evidence = "uncertain"; }, false},
      {"decision deferred", [](SavedChoice&) {},
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].decision = "deferred"; }, false},
      {"decision context-changed", [](SavedChoice&) {},
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].decision = "context-changed"; }, false},
  };
  for (const Case& c : cases) {
    platform::test::TempDir dir;
    GraphicsSetupMarker m = selection_marker();
    // Built before the marker is changed. In "key only saved" the file thus keeps the key that the
    // marker then loses; in the other order both would lack it and agree.
    SavedChoice saved = saved_for_b(m);
    c.choice(saved);
    c.marker(m);
    put_choice(dir.path(), saved);
    // Collected after the change, so the list belongs to the marker that is passed along with it.
    auto selectable = collect_selectable_profiles(m, kAll);
    auto choice = load_saved_choice(dir.path(), m, selectable);
    ASSERT_TRUE(choice) << c.name;
    if (c.used) {
      EXPECT_EQ(choice->profile, hardware(kBackendDx12, "gpu-b")) << c.name;
      EXPECT_EQ(choice->origin, kOriginCalibration) << c.name;
    } else {
      // Fallback differs from the saved choice in both adapter and origin, so neither result can
      // be taken for the other. The expected sample count of 2 belongs to the gpu-a profile.
      EXPECT_EQ(choice->profile, hardware(kBackendDx12, "gpu-a", 2)) << c.name;
      EXPECT_EQ(choice->origin, kOriginConfirmedAutomatic) << c.name;
    }
  }
}

// The limit of 4,096 bytes is inclusive. Both texts hold the same choice followed by blanks, so
// one byte alone decides between the saved origin and the derived one.
TEST(AutomaticChoiceTest, OversizedFileIsNotTrusted) {
  platform::test::TempDir dir;
  GraphicsSetupMarker m = selection_marker();
  std::string text = json::to_json(saved_for_b(m)).value();
  text.resize(4097, ' ');
  // Written as raw text, because put_choice takes a SavedChoice and could not add the blanks.
  ASSERT_TRUE(base::replace_file_atomically(dir.path() / kAutomaticSelectionFile, text).has_value());
  auto selectable = collect_selectable_profiles(m, kAll);
  EXPECT_EQ(load_saved_choice(dir.path(), m, selectable)->origin, kOriginConfirmedAutomatic);
  // Cuts off a single trailing blank; the JSON in front of it is untouched.
  text.resize(4096);
  ASSERT_TRUE(base::replace_file_atomically(dir.path() / kAutomaticSelectionFile, text).has_value());
  EXPECT_EQ(load_saved_choice(dir.path(), m, selectable)->origin, kOriginCalibration);
}

// Follows the three passes in order. A manual selection skips the first, so gpu-a is found again
// through the audit and only the origin changes. When gpu-a has failed, no pass may take it, and
// gpu-b, neither selected nor retained, is left to the recovery pass. With gpu-a and gpu-b both
// interrupted, recovery moves on to gpu-c.
TEST(AutomaticChoiceTest, DerivationPasses) {
  struct Case {
    const char* name;
    void (*change)(GraphicsSetupMarker&);
    std::optional<std::string> selector;
    std::string_view origin;
  } cases[] = {
      {"confirmed automatic", [](GraphicsSetupMarker&) {}, "gpu-a", kOriginConfirmedAutomatic},
      {"manual: audit", [](GraphicsSetupMarker& m) { m.selectionMode = "manual"; }, "gpu-a", kOriginLegacyAudit},
      {"manual, retained b",
       [](GraphicsSetupMarker& m) {
         // gpu-a has to lose its "selected" decision as well, or it would be accepted before gpu-b
         // is reached.
         m.selectionMode = "manual";
         m.selectionAudit->candidates[0].decision = "not-selected";
         m.selectionAudit->candidates[1].decision = "baseline-retained";
       },
       "gpu-b", kOriginLegacyAudit},
      {"selected candidate failed",
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].application = "failed"; }, "gpu-b",
       kOriginQualifiedRecovery},
      {"selection interrupted",
       [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"dx12@gpu-a", "dx12@gpu-b"}; }, "gpu-c",
       kOriginQualifiedRecovery},
      {"untrusted candidates still recover",
       [](GraphicsSetupMarker& m) {
         // Closes the first pass for every profile, and the uncertain evidence below closes the
         // second for gpu-a. Recovery then takes gpu-a, since it asks neither for a context key
         // nor for eligible evidence.
         m.applicationConfirmed = false;
         for (auto& c : m.selectionAudit->candidates) c.contextKey = "0000000000000000";
         m.selectionAudit->candidates[0].evidence = "uncertain";
       },
       "gpu-a", kOriginQualifiedRecovery},
  };
  for (const Case& c : cases) {
    GraphicsSetupMarker m = selection_marker();
    c.change(m);
    // The temporary list lives until the end of this statement. That is enough, as the choice
    // holds its own copy of the profile and a view of a constant.
    auto choice = derive_automatic_profile(m, collect_selectable_profiles(m, kAll));
    ASSERT_TRUE(choice) << c.name;
    EXPECT_EQ(choice->profile.adapterSelector, c.selector) << c.name;
    EXPECT_EQ(choice->origin, c.origin) << c.name;
  }
  // With nothing selectable there is no choice at all, even though the marker has a confirmed
  // selection.
  EXPECT_FALSE(derive_automatic_profile(selection_marker(), {}));
}

// Takes the one case that is written and breaks a single condition in each of the others. The
// interrupted case uses the key "dx12" without an adapter, which shows that such a key also covers
// gpu-b. The origin case differs from a known origin only in its capital letter.
TEST(AutomaticChoiceTest, WriteGates) {
  auto software = [] {
    GraphicsBootProfile p;
    p.software = true;
    return p;
  };
  // Same backend and adapter as the passing case, so the disabled feature is what keeps it from
  // being written.
  auto featured = [] {
    GraphicsBootProfile p = hardware(kBackendDx12, "gpu-b");
    p.disabledFeatures = {GraphicsFeature::max_fps};
    return p;
  };
  struct Case {
    const char* name;
    GraphicsBootProfile profile;
    std::string_view origin;
    void (*change)(GraphicsSetupMarker&);
    bool written;
  } cases[] = {
      {"passes", hardware(kBackendDx12, "gpu-b"), kOriginLegacyAudit, [](GraphicsSetupMarker&) {}, true},
      {"software", software(), kOriginLegacyAudit, [](GraphicsSetupMarker&) {}, false},
      {"disabled feature", featured(), kOriginLegacyAudit, [](GraphicsSetupMarker&) {}, false},
      {"no evidence", hardware(kBackendGl, "gpu-b"), kOriginLegacyAudit, [](GraphicsSetupMarker&) {}, false},
      {"no candidate", hardware(kBackendDx12, "gpu-b"), kOriginLegacyAudit,
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates.erase(m.selectionAudit->candidates.begin() + 1); },
       false},
      {"interrupted", hardware(kBackendDx12, "gpu-b"), kOriginLegacyAudit,
       [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"dx12"}; }, false},
      {"failed", hardware(kBackendDx12, "gpu-b"), kOriginLegacyAudit,
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].application = "failed"; }, false},
      {"zero context", hardware(kBackendDx12, "gpu-b"), kOriginLegacyAudit,
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].contextKey = "0000000000000000"; }, false},
      {"deferred", hardware(kBackendDx12, "gpu-b"), kOriginLegacyAudit,
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].decision = "deferred"; }, false},
      {"origin", hardware(kBackendDx12, "gpu-b"), "Legacy-audit", [](GraphicsSetupMarker&) {}, false},
  };
  for (const Case& c : cases) {
    platform::test::TempDir dir;
    GraphicsSetupMarker m = selection_marker();
    c.change(m);
    // Refused choices must succeed too; only the file shows whether the choice was written.
    ASSERT_TRUE(save_automatic_choice(dir.path(), m, AutomaticChoice{c.profile, c.origin}).has_value()) << c.name;
    const std::string text = test::file_text(dir.path() / kAutomaticSelectionFile);
    if (!c.written) {
      EXPECT_EQ(text, "<absent>") << c.name;
      continue;
    }
    // Compares the whole text, so a renamed, reordered or added field fails here. The fingerprint
    // is that of gpu-b's evidence and the context key that of its candidate, while build and
    // compatibility key come from the marker.
    EXPECT_EQ(text,
              R"({"schemaVersion":1,"calibrationVersion":11,"buildId":"build-7","compatibilityKey":{"schemaVersion":1,)"
              R"("calibrationVersion":11,"clientKey":"0123456789abcdef","selectionKey":"0123456789abcdef",)"
              R"("environmentKey":")" +
                  std::string(64, 'e') +
                  R"(","backendMask":7},"backend":"dx12","adapterSelector":"gpu-b","adapterKind":"discrete",)"
                  R"("adapterFingerprint":"bbbbbbbbbbbbbbbb","contextKey":"1111111111111111","origin":"legacy-audit"})");
  }
}

// Origins are compared exactly, so one trailing blank is enough for a refusal.
TEST(AutomaticChoiceTest, ParseOriginAndSelectedProfile) {
  EXPECT_EQ(parse_choice_origin("qualified-recovery"), kOriginQualifiedRecovery);
  EXPECT_FALSE(parse_choice_origin("qualified-recovery "));
  GraphicsSetupMarker m = selection_marker();
  EXPECT_TRUE(is_selected_profile(m, hardware(kBackendDx12, "gpu-a", 4)));  // samples not compared
  // Differs from the selected profile by its absent adapter kind, which must not act as a
  // wildcard.
  GraphicsBootProfile no_kind = hardware(kBackendDx12, "gpu-a");
  no_kind.adapterKind.reset();
  EXPECT_FALSE(is_selected_profile(m, no_kind));
}

// Confirmation: audit rewritten always; the choice saved only for a confirmed automatic selection.
TEST(AutomaticConfirmationTest, WhenTheChoiceIsSaved) {
  struct Case {
    const char* name;
    void (*change)(GraphicsSetupMarker&);
    std::optional<std::string> saved_origin;  // from a file naming gpu-a first: "calibration"
    std::string expected;                     // origin written, or "" for nothing written
  } cases[] = {
      {"confirmed", [](GraphicsSetupMarker&) {}, std::nullopt, "confirmed-automatic"},
      {"kept origin", [](GraphicsSetupMarker&) {}, "calibration", "calibration"},
      {"manual", [](GraphicsSetupMarker& m) { m.selectionMode = "manual"; }, std::nullopt, ""},
      {"failed candidate", [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].application = "failed"; },
       std::nullopt, ""},
      {"pending", [](GraphicsSetupMarker& m) { m.pendingApplicationProfile = "dx12@gpu-a"; }, std::nullopt, ""},
      {"invalid audit still confirms", [](GraphicsSetupMarker& m) { m.selectionAudit->baselineStatus = "?"; },
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    platform::test::TempDir dir;
    GraphicsSetupMarker m = selection_marker();
    c.change(m);
    if (c.saved_origin) {
      // The helper describes gpu-b, so selector and fingerprint must change together. With the
      // fingerprint left as it was, the file would not agree with the marker, and the origin
      // written would be the derived one instead of "calibration".
      SavedChoice a = saved_for_b(m, *c.saved_origin);
      a.adapterSelector = "gpu-a";
      a.adapterFingerprint = "aaaaaaaaaaaaaaaa";
      put_choice(dir.path(), a);
    }
    // Confirmation reports success in every case, including those that write no choice and the one
    // with an invalid audit.
    ASSERT_TRUE(confirm_automatic_selection(dir.path(), m).has_value()) << c.name;
    const bool valid_audit = m.selectionAudit->baselineStatus != "?";
    // The audit file depends on the audit's validity alone: manual, failed and pending cases still
    // write it.
    EXPECT_EQ(test::file_text(dir.path() / kSelectionAuditFile) != "<absent>", valid_audit) << c.name;
    const std::string text = test::file_text(dir.path() / kAutomaticSelectionFile);
    // An empty `expected` is compared with the file only when the audit is valid. The
    // invalid-audit case checks just the successful result and the absent audit file.
    if (c.expected.empty() && valid_audit) {
      EXPECT_EQ(text, "<absent>") << c.name;
    } else if (!c.expected.empty()) {
      EXPECT_NE(text.find("\"origin\":\"" + c.expected + "\""), std::string::npos) << c.name << text;
    }
  }
}

}  // namespace
}  // namespace norva::launcher
