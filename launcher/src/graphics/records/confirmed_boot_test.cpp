/*
 * Runs record_confirmed_graphics_boot against real files in a temporary folder and compares the
 * marker, functional profile and history it leaves behind. Fixture stores a starting marker,
 * passes in a fake confirmation that keeps what it was handed, and reads the results back. Most
 * tests start from unconfirmed_marker, change a field or two and boot with hardware_boot or
 * software_boot. The later ones go through the conditions for writing the history, what its entry
 * holds, and what remains when one write fails.
 */
#include "launcher/src/graphics/records/confirmed_boot.h"

#include <gtest/gtest.h>

#include <map>

#include "base/files/file_io.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/setup_marker_file.h"
#include "launcher/src/graphics/records/calibration_history.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;
using test::kSelector;
using Snapshot = std::map<std::string, std::string>;

// Set through ScopedTestClock where history is written, so that an entry's time can be compared
// exactly.
constexpr uint64_t kClock = 1'700'000'000'000;
// Equals the fingerprint of the profile in the starting marker; a history entry must carry the
// same one to count as the same route.
const std::string kFingerprint = "0123456789abcdef";

// A measured, not yet confirmed dx12 selection of build-1 whose audit makes the boot eligible.
GraphicsSetupMarker unconfirmed_marker() {
  auto m = test::valid_marker();
  m.applicationConfirmed = false;
  // The first and third key name the profile of hardware_boot, the second that of software_boot,
  // and "vulkan" neither, so each boot shows which keys it clears.
  m.interruptedApplicationProfiles = {test::kProfileKey, "software", "dx12", "vulkan"};
  return m;
}

// By default this matches the backend and selector of the marker's one qualified profile; passing
// another selector makes the boot unmatched.
GraphicsBootProfile hardware_boot(std::string selector = kSelector) {
  GraphicsBootProfile p;
  p.backend = kBackendDx12;
  p.adapterSelector = std::move(selector);
  p.adapterKind = "discrete";
  p.aaSamples = 2;
  return p;
}

// Names no adapter, so it matches no profile and has no fingerprint.
GraphicsBootProfile software_boot() {
  GraphicsBootProfile p;
  p.software = true;
  return p;
}

// Maps file names to contents, so comparing two snapshots also finds files added or removed. A
// folder that cannot be listed gives an empty map. The folder must hold only readable files of up
// to 1 MiB, since the read result is used unchecked.
Snapshot snapshot(const std::filesystem::path& folder) {
  Snapshot out;
  auto entries = platform::list_directory(folder);
  if (!entries) return out;
  for (const auto& e : *entries) {
    out[platform::path_to_utf8(e.name)] = *base::read_file_capped(folder / e.name, 1 << 20);
  }
  return out;
}

struct Fixture {
  TempDir dir;
  std::vector<GraphicsSetupMarker> confirmed;  // what the recording fake was handed
  std::optional<base::Error> confirm_error;

  ConfirmAutomaticSelection confirm() {
    return [this](const std::filesystem::path& folder, const GraphicsSetupMarker& m) -> base::Result<void> {
      EXPECT_EQ(folder, dir.path());
      // Recorded before the error is returned, so a failing confirmation still counts as a call.
      confirmed.push_back(m);
      if (confirm_error) return std::unexpected(*confirm_error);
      return {};
    };
  }
  void store(const GraphicsSetupMarker& m, std::string_view name = kSetupMarkerFile) {
    ASSERT_TRUE(write_setup_marker(dir.path() / name, m).has_value());
    // Removes any backup beside the main marker so that the boot under test can only read the main
    // file. A marker stored under another name is left alone, which lets a test supply a backup by
    // itself.
    if (name == kSetupMarkerFile) (void)platform::remove_file(backup_sibling(dir.path() / name));
  }
  void store_history(const GraphicsCalibrationHistory& h) {
    ASSERT_TRUE(write_calibration_history(dir.path() / kCalibrationHistoryFile, h).has_value());
  }
  void boot(const GraphicsBootProfile& p, std::string_view build = "build-1") {
    record_confirmed_graphics_boot(dir.path(), build, p, confirm());
  }
  // Reads the main file alone, without falling back to the backup, and needs it to exist.
  GraphicsSetupMarker marker() { return *read_setup_marker_file(dir.path() / kSetupMarkerFile); }
  // None means that no usable history file is there, which is how the tests see that the history
  // step was skipped.
  std::optional<GraphicsCalibrationHistory> history() {
    return read_calibration_history_file(dir.path() / kCalibrationHistoryFile);
  }
};

TEST(ConfirmedBootTest, NoUsableMarkerWritesNothing) {
  // 0 stores no marker, 1 stores one of schema 1, and 2 one of calibration 10.
  for (int variant : {0, 1, 2}) {
    Fixture f;
    if (variant > 0) {
      auto m = unconfirmed_marker();
      (variant == 1 ? m.schemaVersion : m.calibrationVersion) = variant == 1 ? 1 : 10;
      f.store(m);
    }
    auto before = snapshot(f.dir.path());
    f.boot(hardware_boot());
    // Equal snapshots rule out new files as well as changed ones.
    EXPECT_EQ(snapshot(f.dir.path()), before) << variant;
    EXPECT_TRUE(f.confirmed.empty());
  }
}

TEST(ConfirmedBootTest, StateTable) {
  struct Case {
    const char* state_as_read;
    int boot;  // 0 software, 1 hardware at 0.6799, 2 hardware at exactly 0.68
    const char* state_after;
  } cases[] = {
      {"adapter-refresh-ready", 0, "adapter-refresh"},
      {"adapter-refresh-ready", 1, "adapter-refresh"},
      {"adapter-refresh", 2, "adapter-refresh"},
      {"deferred", 0, "software-fallback"},
      {"deferred", 1, "deferred"},
      {"deferred", 2, "deferred"},
      {"measured", 0, "software-fallback"},
      {"measured", 1, "inconclusive"},
      {"measured", 2, "measured"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto m = unconfirmed_marker();
    m.selectionState = c.state_as_read;
    // An empty mode must come out as "automatic", whichever boot is used.
    m.selectionMode = "";
    // Checked to be cleared below. It also keeps the history closed, because that step goes by the
    // value from before the boot.
    m.adapterRebindPending = true;
    // Set on the profile, not on the selection, because a matched boot takes its confidence from
    // there. The software rows have 0.68 here and must still end at 0.
    m.qualifiedProfiles[0].confidence = c.boot == 1 ? 0.6799 : 0.68;
    f.store(m);
    f.boot(c.boot == 0 ? software_boot() : hardware_boot());
    auto after = f.marker();
    SCOPED_TRACE(testing::Message() << c.state_as_read << " boot " << c.boot);
    EXPECT_EQ(after.selectionState, c.state_after);
    EXPECT_TRUE(after.applicationConfirmed);
    EXPECT_FALSE(after.adapterRebindPending);
    EXPECT_FALSE(after.pendingApplicationProfile.has_value());
    EXPECT_EQ(after.selectionMode, "automatic");
    EXPECT_EQ(after.selectionConfidence, c.boot == 0 ? 0.0 : m.qualifiedProfiles[0].confidence);
    if (c.boot == 0) {
      // The starting marker already carries the first code; the software code is added after it,
      // even in the row that ends as "adapter-refresh".
      EXPECT_EQ(after.diagnosticCodes, (std::vector<std::string>{"NRV-GFX-001", "NRV-GFX-004"}));
      EXPECT_EQ(after.qualifiedProfiles, m.qualifiedProfiles);
      EXPECT_FALSE(after.softwareRenderer == false);
      EXPECT_FALSE(after.selectedAdapterSelector.has_value());
      EXPECT_EQ(after.interruptedApplicationProfiles, (std::vector<std::string>{test::kProfileKey, "dx12", "vulkan"}));
    } else {
      EXPECT_EQ(after.selectedAaSamples, 2u);
      // Every key that names the booted profile goes, the others keep their order.
      EXPECT_EQ(after.interruptedApplicationProfiles, (std::vector<std::string>{"software", "vulkan"}));
    }
    EXPECT_FALSE(f.history().has_value());  // rebind pending closes the history gate
    ASSERT_EQ(f.confirmed.size(), 1u);
    // The confirmation must be handed the marker with the boot's changes already in it, equal to
    // the one stored afterwards.
    EXPECT_EQ(f.confirmed[0], after);
  }
}

// The boot of a package without the calibration contract (after a rollback, say) names no
// adapter. Recording it would leave a marker the load refuses, and the calibration would be lost:
// the records stay as they were. When the result still loads, the boot is recorded as usual.
TEST(ConfirmedBootTest, ABootThatCannotFillTheSelectionLeavesALoadableMarker) {
  struct Case {
    const char* name;
    GraphicsBootProfile profile;
    std::string_view build;
    double confidence_as_read;
    bool recorded;
    const char* state_after;
  };
  // Without a selector this boot matches no profile, so it is judged by the marker's own
  // confidence.
  GraphicsBootProfile legacy;
  legacy.backend = kBackendDx12;
  legacy.aaSamples = 1;
  // The selector is not in the marker and the kind is missing, so no evidence entry can be made
  // and the selection would be left half filled.
  GraphicsBootProfile no_kind = hardware_boot("dxgi-luid-00000000000000ff");
  no_kind.adapterKind.reset();
  const Case cases[] = {
      {"legacy boot", legacy, "build-1", 0.9, false, "measured"},
      {"legacy boot of an older build", legacy, "build-0", 0.9, false, "measured"},
      {"selector without kind", no_kind, "build-1", 0.9, false, "measured"},
      {"legacy boot at low confidence", legacy, "build-1", 0.5, true, "inconclusive"},
      {"software boot", software_boot(), "build-1", 0.9, true, "software-fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto m = unconfirmed_marker();
    m.interruptedApplicationProfiles = {"software"};
    // At 0.9 the legacy boot would stay "measured" without an adapter, which the checks refuse. At
    // 0.5 it becomes "inconclusive", which still loads, and so it is recorded.
    m.selectionConfidence = c.confidence_as_read;
    f.store(m);
    // The boot is held back only if the marker was loadable before, so the case proves nothing
    // unless this holds.
    ASSERT_TRUE(load_setup_marker(f.dir.path()).has_value());
    const auto before = snapshot(f.dir.path());
    f.boot(c.profile, c.build);
    const auto loaded = load_setup_marker(f.dir.path());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->selectionState, c.state_after);
    EXPECT_EQ(loaded->applicationConfirmed, c.recorded);
    // A boot that is not recorded must stop before the confirmation, the first step that writes.
    EXPECT_EQ(f.confirmed.size(), c.recorded ? 1u : 0u);
    if (!c.recorded) {
      EXPECT_EQ(snapshot(f.dir.path()), before);
    }
  }
}

TEST(ConfirmedBootTest, SoftwareBootKeepsOneCopyOfItsCode) {
  Fixture f;
  auto m = unconfirmed_marker();
  // The code is already there, so adding it again must leave one copy.
  m.diagnosticCodes = {"NRV-GFX-004"};
  m.selectionMode = "manual";
  f.store(m);
  f.boot(software_boot());
  EXPECT_EQ(f.marker().diagnosticCodes, std::vector<std::string>{"NRV-GFX-004"});
  EXPECT_EQ(f.marker().selectionMode, "manual");
  EXPECT_EQ(f.marker().selectionState, "software-fallback");
}

TEST(ConfirmedBootTest, EvidenceAndCandidate) {
  Fixture f;
  auto m = unconfirmed_marker();
  // Starts as false to show that a full-featured boot makes the matched profile selectable.
  m.qualifiedProfiles[0].userSelectable = false;
  // The first 14 characters are "graphics-setup", which gives "graphics-setup.bak". The boot has
  // to read that file and write the main one, which f.marker() then finds.
  f.store(m, std::string(kSetupMarkerFile.substr(0, 14)) + ".bak");  // only the backup is there
  f.boot(hardware_boot());
  auto after = f.marker();
  ASSERT_EQ(after.qualifiedProfiles.size(), 1u);
  EXPECT_TRUE(after.qualifiedProfiles[0].userSelectable);
  EXPECT_EQ(after.qualifiedProfiles[0].antialiasingSamples, 2u);
  // The boot updates the matched entry in place and leaves its measured confidence alone.
  EXPECT_EQ(after.qualifiedProfiles[0].confidence, 0.9);
  EXPECT_EQ(after.selectionAudit->candidates[0].application, "confirmed");
  // The eligible boot wrote the functional profile of its adapter.
  auto functional = read_functional_profile_file(f.dir / std::string(kFunctionalProfileFile));
  ASSERT_TRUE(functional.has_value());
  EXPECT_EQ(*functional, (GraphicsFunctionalProfile{1, "build-1", "dx12", kSelector, "discrete"}));
}

TEST(ConfirmedBootTest, RetainedPreviousUsesItsOwnConfidence) {
  Fixture f;
  auto m = unconfirmed_marker();
  m.selectionState = "retained-previous";
  // Differs from the profile's 0.9, so the result tells which of the two was used.
  m.selectionConfidence = 0.7;
  f.store(m);
  f.boot(hardware_boot());
  EXPECT_EQ(f.marker().selectionConfidence, 0.7);
  EXPECT_EQ(f.marker().qualifiedProfiles[0].confidence, 0.9);
}

TEST(ConfirmedBootTest, UnknownAdapterGetsANewFrontEntry) {
  const std::string other = "dxgi-luid-00000000000000ff";
  // With 1 entry the list grows to 2; with 160 it is full and must stay at 160.
  for (size_t earlier : {size_t{1}, size_t{160}}) {
    Fixture f;
    auto m = unconfirmed_marker();
    // With no matching profile the new entry takes this value, not the 0.9 of the entries already
    // there.
    m.selectionConfidence = 0.75;
    m.qualifiedProfiles.resize(earlier, m.qualifiedProfiles[0]);
    // Gives the copies selectors of their own; entry 0 keeps the original, so the shift by one
    // place can be seen.
    for (size_t k = 1; k < earlier; ++k) m.qualifiedProfiles[k].adapterSelector = "s-" + std::to_string(k);
    f.store(m);
    f.boot(hardware_boot(other));
    auto after = f.marker();
    // A full list makes room by losing its last entry, so the marker still loads.
    ASSERT_EQ(after.qualifiedProfiles.size(), earlier == 160 ? 160u : 2u);
    EXPECT_EQ(after.qualifiedProfiles[0],
              (GraphicsCalibratedProfileEvidence{"dx12", other, "discrete", 2, 0.75, "1e4a9889b07866f9", true, false}));
    EXPECT_EQ(after.qualifiedProfiles[1], m.qualifiedProfiles[0]);
    if (earlier == 160) {
      // The full list ended with "s-159", which was pushed out, so "s-158" is now last.
      EXPECT_EQ(after.qualifiedProfiles.back().adapterSelector, "s-158");
    }
    EXPECT_TRUE(setup_marker_passes_checks(after));
    EXPECT_FALSE(f.history().has_value());  // no boot fingerprint
  }
}

TEST(ConfirmedBootTest, AnotherBuildDropsTheAuditOfTheOldOne) {
  Fixture f;
  auto m = unconfirmed_marker();
  m.pendingApplicationProfile.reset();
  f.store(m);
  // Backend and adapter match as before; only the build differs from the one the audit judged.
  f.boot(hardware_boot(), "build-2");
  auto after = f.marker();
  EXPECT_EQ(after.selectedBuildId, "build-2");
  EXPECT_FALSE(after.selectionAudit.has_value());
  EXPECT_TRUE(setup_marker_passes_checks(after));
  // Not eligible under another build: neither functional file nor history.
  EXPECT_FALSE(platform::symlink_status(f.dir / std::string(kFunctionalProfileFile)).has_value());
  EXPECT_FALSE(f.history().has_value());
}

TEST(ConfirmedBootTest, HistoryGate) {
  struct Case {
    const char* name;
    bool confirmed_before;
    bool rebind_pending;
    bool disabled_feature;
    const char* build;
    bool written;
  } cases[] = {
      {"first confirmation", false, false, false, "build-1", true},
      {"repeated confirmation", true, false, false, "build-1", false},
      {"repeated with a disabled feature", true, false, true, "build-1", true},
      {"rebind pending", false, true, false, "build-1", false},
      {"not eligible", false, false, false, "build-2", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto m = unconfirmed_marker();
    m.applicationConfirmed = c.confirmed_before;
    m.adapterRebindPending = c.rebind_pending;
    f.store(m);
    auto boot = hardware_boot();
    // A disabled feature opens the gate even for a repeated confirmation, because it may have to
    // withdraw the stored entry.
    if (c.disabled_feature) boot.disabledFeatures = {GraphicsFeature::multisampling};
    base::ScopedTestClock clock(kClock);
    f.boot(boot, c.build);
    EXPECT_EQ(f.history().has_value(), c.written) << c.name;
    if (c.written) {
      // No history was stored, so the count starts at 0 and the first write makes it 1.
      EXPECT_EQ(f.history()->runSequence, 1u) << c.name;
    }
  }
}

TEST(ConfirmedBootTest, LastConfidentProfile) {
  // Kind, sample count, confidence and build differ from the boot's, yet this is the same route:
  // only backend, selector and fingerprint are compared. A replaced entry must show the boot's
  // values in those fields.
  GraphicsCalibrationHistoryEntry same{"dx12", kSelector, "integrated", kFingerprint, 1, 0.95, "build-0", 4, 5};
  struct Case {
    const char* name;
    double confidence;
    bool disabled_feature;
    std::optional<GraphicsCalibrationHistoryEntry> previous;
    uint64_t run_before;
    std::optional<uint32_t> observations;  // of the entry after; none: no entry
    uint64_t clock = kClock;
  } cases[] = {
      {"no previous", 0.9, false, std::nullopt, 0, 1},
      {"same route, 4 to 5", 0.9, false, same, 3, 5},
      {"exactly 0.82", 0.82, false, same, 3, 5},
      {"0.8199 keeps the entry", 0.8199, false, same, 3, 4},
      {"saturated observations", 0.9, false,
       [&] {
         auto e = same;
         e.observations = 4294967295u;
         return e;
       }(),
       18446744073709551615u, 4294967295u},
      {"another fingerprint restarts", 0.9, false,
       [&] {
         auto e = same;
         e.adapterFingerprint = "ffffffffffffffff";
         return e;
       }(),
       0, 1},
      {"disabled feature removes the same route", 0.9, true, same, 3, std::nullopt},
      {"disabled feature keeps another route", 0.9, true,
       [&] {
         auto e = same;
         e.adapterSelector = "other";
         return e;
       }(),
       3, 4},
      {"clock before 1970", 0.9, false, std::nullopt, 0, 1, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto m = unconfirmed_marker();
    // Put on the qualified profile, since the boot matches it. 0.82 replaces the entry, and 0.8199
    // leaves the old one with its 4 observations.
    m.qualifiedProfiles[0].confidence = c.confidence;
    f.store(m);
    f.store_history({2, 11, c.run_before, c.previous});
    auto boot = hardware_boot();
    if (c.disabled_feature) boot.disabledFeatures = {GraphicsFeature::gpu_timer};
    // In force before the boot, which reads the time for a new entry. The row with 0 must be
    // stored as 1.
    base::ScopedTestClock clock(c.clock);
    f.boot(boot);
    auto h = f.history();
    ASSERT_TRUE(h.has_value()) << c.name;
    // The run count stops at the largest uint64_t instead of wrapping to 0, and otherwise rises by
    // one even when the entry is kept or removed.
    EXPECT_EQ(h->runSequence, c.run_before == 18446744073709551615u ? c.run_before : c.run_before + 1) << c.name;
    ASSERT_EQ(h->lastConfidentProfile.has_value(), c.observations.has_value()) << c.name;
    if (!c.observations) continue;
    EXPECT_EQ(h->lastConfidentProfile->observations, *c.observations) << c.name;
    // In the other rows the earlier entry is kept, so only its observations are compared.
    if (c.confidence >= 0.82 && !c.disabled_feature) {
      EXPECT_EQ(*h->lastConfidentProfile,
                (GraphicsCalibrationHistoryEntry{"dx12", kSelector, "discrete", kFingerprint, 2, c.confidence,
                                                 "build-1", *c.observations, c.clock == 0 ? 1 : c.clock}))
          << c.name;
      // Usable at the next read: an entry stamped 0 would wipe the history.
      EXPECT_EQ(read_calibration_history(f.dir.path()), *h) << c.name;
    }
  }
}

TEST(ConfirmedBootTest, EachFailedWritePrintsItsLineAndKeepsTheEarlierWrites) {
  const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
  // Built by the same conversion the code's error goes through, so the expected line does not
  // depend on how errors are worded.
  const std::string error_text = base::Error::from_os(denied).to_string();
  struct Case {
    const char* failing;  // the temporary file whose move fails; "" for the confirmation
    const char* line;
    bool functional_written;
    bool marker_written;
  } cases[] = {
      {"", "nao foi possivel guardar o recibo compacto grafico: ", true, true},
      {"graphics-functional-profile.tmp", "nao foi possivel guardar a referencia grafica medida: ", false, true},
      {"graphics-setup.tmp", "nao foi possivel atualizar o resultado do setup grafico: ", true, false},
      {"graphics-calibration-history.tmp", "nao foi possivel atualizar o perfil grafico confiavel: ", true, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Stored before the hook exists; otherwise the row that fails "graphics-setup.tmp" would fail
    // here, before the boot.
    f.store(unconfirmed_marker());
    const auto before = f.marker();
    const std::string failing = c.failing;
    if (failing.empty()) f.confirm_error = base::Error::from_os(denied);
    testing::internal::CaptureStderr();
    {
      // Lives only for this block, so the reads that follow meet no injected faults.
      platform::faults::ScopedFaultHook hook(
          [&](platform::faults::FaultPoint point, const std::filesystem::path& path) -> std::optional<base::OsError> {
            // Files are written under a temporary name and then moved into place. Refusing one
            // move by name fails that one write and lets the others through.
            if (point == platform::faults::FaultPoint::move && !failing.empty() &&
                path.filename() == platform::path_from_utf8(failing)) {
              return denied;
            }
            return std::nullopt;
          });
      f.boot(hardware_boot());
    }
    // Compares the whole output, so a second line from a step that should have worked fails the
    // test too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.line) + error_text + "\n") << c.line;
    // The confirmation comes first, so a later failure never prevents it, and its own failure is
    // not retried.
    EXPECT_EQ(f.confirmed.size(), 1u);
    EXPECT_EQ(read_functional_profile_file(f.dir / std::string(kFunctionalProfileFile)).has_value(),
              c.functional_written)
        << c.line;
    // The functional binding is brought up to date even after a failed profile write.
    EXPECT_EQ(f.marker().applicationConfirmed, c.marker_written) << c.line;
    if (!c.marker_written) {
      // The move failed, so the marker from before the boot is still complete and unchanged.
      EXPECT_EQ(f.marker(), before);
    }
    // A failed marker write ends the function before the history step; failures in the two steps
    // ahead of it do not.
    const bool history_expected = c.marker_written && failing != "graphics-calibration-history.tmp";
    EXPECT_EQ(f.history().has_value(), history_expected) << c.line;
  }
}

}  // namespace
}  // namespace norva::launcher
