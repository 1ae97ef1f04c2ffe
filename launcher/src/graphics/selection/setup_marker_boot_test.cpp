/*
 * Checks how the setup marker is read before a graphics boot and rewritten around one. The table
 * tests work in memory: they take a fresh marker from selection_marker, change a few fields and
 * compare the answers. The disk tests store a marker in a temporary folder, call the writers in
 * boot order, pending first and then an ending, and load the marker again after the steps. Nothing
 * passes from one writer to the next but that folder, so what a test sees is what a later launcher
 * start would find.
 */
#include "launcher/src/graphics/selection/setup_marker_boot.h"

#include <gtest/gtest.h>

#include "launcher/src/graphics/records/confirmed_boot.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/selection/automatic_confirmation.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::hardware;
using test::kBuild;
using test::selection_marker;

// Only a marker of the asked build with a known backend name gives a profile. "DX12" yields
// nothing although "dx12" is known, so names are matched with their case.
TEST(SetupMarkerBootTest, SavedBootProfile) {
  GraphicsBootProfile software;
  software.software = true;
  // A software boot comes back with these features off whatever the marker held. The expected
  // profile also names no adapter, although the marker still carries the selector "gpu-a".
  software.disabledFeatures = {GraphicsFeature::multisampling, GraphicsFeature::gpu_timer, GraphicsFeature::max_fps,
                               GraphicsFeature::fullscreen};
  software.backend = kBackendNativeDirect2d;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and work only on
    // the marker handed to them.
    void (*change)(GraphicsSetupMarker&);
    std::optional<GraphicsBootProfile> expected;
  } cases[] = {
      {"hardware", [](GraphicsSetupMarker&) {}, hardware(kBackendDx12, "gpu-a", 2)},
      {"other build", [](GraphicsSetupMarker& m) { m.selectedBuildId = "build-8"; }, std::nullopt},
      {"unknown backend", [](GraphicsSetupMarker& m) { m.selectedBackend = "DX12"; }, std::nullopt},
      {"software on vulkan",
       [](GraphicsSetupMarker& m) {
         // The software flag and a vulkan backend contradict each other, so no profile is
         // returned; the same flag with native-direct2d in the next row gives one.
         m.softwareRenderer = true;
         m.selectedBackend = "vulkan";
       },
       std::nullopt},
      {"software on direct2d",
       [](GraphicsSetupMarker& m) {
         m.softwareRenderer = true;
         m.selectedBackend = "native-direct2d";
         // The expected profile sets no sample count, so the marker's 4 must not carry over into a
         // software boot.
         m.selectedAaSamples = 4;
       },
       software},
  };
  for (const Case& c : cases) {
    GraphicsSetupMarker m = selection_marker();
    c.change(m);
    // Both sides are optionals: an empty one equals only another empty one, so a refused marker
    // cannot pass for a default profile.
    EXPECT_EQ(saved_boot_profile(m, kBuild), c.expected) << c.name;
  }
}

// The two answers are not opposites. No row is both reusable and in need of recovery, but several
// are neither, such as an unconfirmed marker in state "deferred". An interrupted entry "dx12" bars
// the backend on every adapter and so spoils "dx12@gpu-a", while "dx12@gpu-b" leaves it reusable.
TEST(SetupMarkerBootTest, SettledOrNeedingRecovery) {
  struct Case {
    const char* name;
    void (*change)(GraphicsSetupMarker&);
    bool reusable;
    bool needs_recovery;
  } cases[] = {
      {"confirmed", [](GraphicsSetupMarker&) {}, true, false},
      {"pending", [](GraphicsSetupMarker& m) { m.pendingApplicationProfile = "dx12@gpu-a"; }, false, true},
      {"unconfirmed", [](GraphicsSetupMarker& m) { m.applicationConfirmed = false; }, false, true},
      {"unconfirmed deferred",
       [](GraphicsSetupMarker& m) {
         m.applicationConfirmed = false;
         m.selectionState = "deferred";
       },
       false, false},
      {"unconfirmed refresh ready",
       [](GraphicsSetupMarker& m) {
         m.applicationConfirmed = false;
         m.selectionState = "adapter-refresh-ready";
       },
       false, false},
      {"other build unconfirmed",
       [](GraphicsSetupMarker& m) {
         // Same as the plain unconfirmed row but for the build: another build's unfinished boot is
         // no reason to recover this one.
         m.applicationConfirmed = false;
         m.selectedBuildId = "build-8";
       },
       false, false},
      {"state adapter-refresh", [](GraphicsSetupMarker& m) { m.selectionState = "adapter-refresh"; }, false, false},
      {"interrupted backend", [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"dx12"}; }, false,
       false},
      {"interrupted other adapter", [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"dx12@gpu-b"}; },
       true, false},
      {"no kind", [](GraphicsSetupMarker& m) { m.selectedAdapterKind.reset(); }, false, false},
      {"bad selector", [](GraphicsSetupMarker& m) { m.selectedAdapterSelector = "gpu a"; }, false, false},
  };
  for (const Case& c : cases) {
    GraphicsSetupMarker m = selection_marker();
    c.change(m);
    // Read with the marker's own build id, so the "build-8" row still gets its profile and is
    // judged on its other fields. A marker that yields no profile is checked against an empty one.
    GraphicsBootProfile p = saved_boot_profile(m, m.selectedBuildId).value_or(GraphicsBootProfile{});
    EXPECT_EQ(is_reusable_selection_state(m, p), c.reusable) << c.name;
    EXPECT_EQ(selection_needs_recovery(m, kBuild), c.needs_recovery) << c.name;
  }
}

// A route is backend plus adapter. Going from 2 to 4 samples on dx12 and gpu-a stays on the route,
// so state and confidence survive; moving to gpu-b takes that route's 0.8.
TEST(SetupMarkerBootTest, ApplyingToARetainedSelection) {
  struct Case {
    GraphicsBootProfile profile;
    std::string state;
    double confidence;
  } cases[] = {
      {hardware(kBackendDx12, "gpu-a", 4), "retained-previous", 0.5},  // same route keeps the state
      {hardware(kBackendDx12, "gpu-b"), "inconclusive", 0.8},
      {hardware(kBackendVulkan, "gpu-a"), "inconclusive", 0.0},  // no such qualified route
      {GraphicsBootProfile{}, "inconclusive", 0.0},            // no selector
  };
  for (const Case& c : cases) {
    GraphicsSetupMarker m = selection_marker();
    m.selectionState = "retained-previous";
    // 0.5 differs from both 0.8 and 0, so the result shows whether the confidence was kept or
    // replaced.
    m.selectionConfidence = 0.5;
    apply_profile_to_setup_marker(m, c.profile);
    EXPECT_EQ(m.selectionState, c.state);
    EXPECT_EQ(m.selectionConfidence, c.confidence);
    EXPECT_EQ(m.selectedBackend, backend_name(c.profile.backend));
    // The empty profile must overwrite the old "gpu-a" too, not leave it standing.
    EXPECT_EQ(m.selectedAdapterSelector, c.profile.adapterSelector);
    EXPECT_EQ(m.selectedAaSamples, c.profile.aaSamples);
  }
}

// The marker must hold an audit. The reference points into `m`, so `m` has to outlive it. In these
// tests candidate 1 is the gpu-b route being booted and candidate 0 one that is not.
const GraphicsCandidateAudit& audit_of(const GraphicsSetupMarker& m, size_t k) {
  return m.selectionAudit->candidates.at(k);
}

// Pending, then each of the three endings, checked on disk after every step.
TEST(SetupMarkerBootTest, StateWalkAroundOneBoot) {
  platform::test::TempDir dir;
  const GraphicsBootProfile b = hardware(kBackendDx12, "gpu-b");
  GraphicsSetupMarker start = selection_marker();
  // Starts unconfirmed, so a true value later can come only from the confirmed ending, and the
  // deferred ending can show that it confirms nothing.
  start.applicationConfirmed = false;
  // Eight codes already fill the list, so one more has to push out the first.
  start.diagnosticCodes = {"NRV-GFX-001", "NRV-GFX-002", "NRV-GFX-003", "NRV-GFX-004",
                           "NRV-GFX-005", "NRV-GFX-006", "NRV-GFX-007", "NRV-GFX-008"};

  for (const char* ending : {"confirmed", "deferred", "failed"}) {
    SCOPED_TRACE(ending);
    // Stored anew for each ending, which would otherwise start from the marker the one before it
    // left.
    test::store_marker(dir.path(), start);
    ASSERT_TRUE(record_pending_application(dir.path(), kBuild, b).has_value());
    auto pending = load_setup_marker(dir.path());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->pendingApplicationProfile, "dx12@gpu-b");
    EXPECT_EQ(pending->selectedAdapterSelector, "gpu-b");
    EXPECT_EQ(audit_of(*pending, 1).application, "pending");
    EXPECT_EQ(audit_of(*pending, 0).application, "not-run");
    // The audit is also written to a file of its own, which has to follow the marker.
    EXPECT_NE(test::file_text(dir.path() / kSelectionAuditFile).find("\"pending\""), std::string::npos);

    if (std::string_view(ending) == "confirmed") {
      EXPECT_TRUE(selection_needs_recovery(*pending, kBuild));
      // Confirming must clear the pending key, or the next start would take this good boot for an
      // unfinished one and ask for recovery.
      record_confirmed_graphics_boot(dir.path(), kBuild, b, confirm_automatic_selection);
      auto confirmed = load_setup_marker(dir.path());
      EXPECT_FALSE(confirmed->pendingApplicationProfile);
      EXPECT_TRUE(confirmed->applicationConfirmed);
      EXPECT_EQ(audit_of(*confirmed, 1).application, "confirmed");
      EXPECT_FALSE(selection_needs_recovery(*confirmed, kBuild));
      EXPECT_NE(test::file_text(dir.path() / kAutomaticSelectionFile).find("\"gpu-b\""), std::string::npos);
      continue;
    }
    if (std::string_view(ending) == "deferred") {
      // A clear for a profile that is not the pending one still reports success, so the result
      // alone does not tell whether anything was cleared.
      ASSERT_TRUE(clear_pending_application_profile(dir.path(), kBuild, hardware(kBackendDx12, "gpu-a")).has_value());
      EXPECT_EQ(load_setup_marker(dir.path())->pendingApplicationProfile, "dx12@gpu-b");  // another profile: kept
      ASSERT_TRUE(clear_pending_application_profile(dir.path(), kBuild, b).has_value());
      auto deferred = load_setup_marker(dir.path());
      EXPECT_FALSE(deferred->pendingApplicationProfile);
      EXPECT_FALSE(deferred->applicationConfirmed);
      // A deferred boot is no failure: gpu-b must not be listed as interrupted, or it would be
      // barred from later reuse.
      EXPECT_TRUE(deferred->interruptedApplicationProfiles.empty());
      continue;
    }
    record_application_failure(dir.path(), kBuild, b, "NRV-GFX-201");
    // Recording the same failure twice must add nothing. A second copy of the code would also push
    // out "NRV-GFX-002", and the front checked below would be "NRV-GFX-003".
    record_application_failure(dir.path(), kBuild, b, "NRV-GFX-201");
    auto failed = load_setup_marker(dir.path());
    EXPECT_FALSE(failed->pendingApplicationProfile);
    EXPECT_EQ(failed->interruptedApplicationProfiles, std::vector<std::string>{"dx12@gpu-b"});
    EXPECT_EQ(audit_of(*failed, 1).application, "failed");
    EXPECT_EQ(audit_of(*failed, 1).codes, std::vector<std::string>{"NRV-GFX-201"});
    ASSERT_EQ(failed->diagnosticCodes.size(), 8u);  // the oldest code dropped
    EXPECT_EQ(failed->diagnosticCodes.front(), "NRV-GFX-002");
    EXPECT_EQ(failed->diagnosticCodes.back(), "NRV-GFX-201");
    // Nothing is pending any more, but the selection is still unconfirmed, and that alone calls
    // for recovery.
    EXPECT_TRUE(selection_needs_recovery(*failed, kBuild));
  }
}

TEST(SetupMarkerBootTest, WritersLeaveForeignOrMissingMarkersAlone) {
  platform::test::TempDir dir;
  const GraphicsBootProfile b = hardware(kBackendDx12, "gpu-b");
  // With no marker on disk the writer succeeds and creates none.
  ASSERT_TRUE(record_pending_application(dir.path(), kBuild, b).has_value());
  record_application_failure(dir.path(), kBuild, b, "NRV-GFX-201");
  EXPECT_EQ(test::file_text(dir.path() / kSetupMarkerFile), "<absent>");

  GraphicsSetupMarker other = selection_marker();
  other.selectedBuildId = "build-8";
  test::store_marker(dir.path(), other);
  const std::string before = test::file_text(dir.path() / kSetupMarkerFile);
  ASSERT_TRUE(record_pending_application(dir.path(), kBuild, b).has_value());
  ASSERT_TRUE(clear_pending_application_profile(dir.path(), kBuild, b).has_value());
  record_application_failure(dir.path(), kBuild, b, std::nullopt);
  // The whole text is compared, so even a rewrite that changed one unrelated field would show.
  EXPECT_EQ(test::file_text(dir.path() / kSetupMarkerFile), before);
}

TEST(SetupMarkerBootTest, FailedManualSelectionTurnsAutomaticKeepingTheEngine) {
  platform::test::TempDir dir;
  GraphicsSetupMarker m = selection_marker();
  m.selectionMode = "manual";
  m.selectedBackend = "vulkan";
  m.selectedAdapterSelector = "gpu-c";
  // Set so that the test can see the failure clear it.
  m.adapterRebindPending = true;
  test::store_marker(dir.path(), m);

  // Problems while recording are only printed, so an empty stderr is the sign that each step went
  // through.
  testing::internal::CaptureStderr();
  record_application_failure(dir.path(), kBuild, hardware(kBackendVulkan, "gpu-c"), "NRV-GFX-201");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  auto after = load_setup_marker(dir.path());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->selectionMode, "automatic");
  EXPECT_EQ(after->selectionState, "adapter-refresh");
  EXPECT_FALSE(after->adapterRebindPending);
  // Compared as exact text: the order of the fields and the lack of spaces are part of the check.
  EXPECT_EQ(test::file_text(dir.path() / kRendererNoticeFile),
            R"({"schemaVersion":1,"buildId":"build-7","notice":"automatic-recovery"})");
  auto preference = read_renderer_preference(dir.path());
  ASSERT_TRUE(preference);
  // The mode turns automatic, but the engine the user had chosen stays as the preference.
  EXPECT_EQ(preference->engineNumber, 4);  // vulkan
}

TEST(SetupMarkerBootTest, RemoveFileIfPresent) {
  platform::test::TempDir dir;
  // A file that is already gone counts as removed.
  EXPECT_TRUE(remove_file_if_present(dir.path() / "missing.json").has_value());
  ASSERT_TRUE(base::replace_file_atomically(dir.path() / "x.json", "{}").has_value());
  EXPECT_TRUE(remove_file_if_present(dir.path() / "x.json").has_value());
  EXPECT_EQ(test::file_text(dir.path() / "x.json"), "<absent>");
}

}  // namespace
}  // namespace norva::launcher
