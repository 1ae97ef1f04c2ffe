/*
 * Checks the adapter refresh against real files in a temporary folder. The fixture holds a marker
 * and a refresh plan that a test edits before apply() stores the marker and runs the refresh.
 * Results are then read back from disk, so both the returned profile and the written records are
 * covered. The cases go through the fallback order, the pruning, the notice and the two failures.
 */
#include "launcher/src/graphics/preparation/refresh_application.h"

#include <gtest/gtest.h>

#include "base/json/record.h"
#include "launcher/src/graphics/preparation/adapter_refresh_test_support.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
constexpr GraphicsBackend kD3d = kBackendNativeD3d11;

// Leaves the adapter selector unset, which is what exempts the profile from refusal even though
// its backend is set.
GraphicsBootProfile software_profile() {
  GraphicsBootProfile p;
  p.backend = kBackendDx12;
  p.software = true;
  return p;
}

// The marker a calibration left for the build: native-d3d11 on A and B, dx12 on gpu-x.
class ApplyRefresh : public ::testing::Test {
 protected:
  ApplyRefresh() {
    marker_.applicationConfirmed = false;
    marker_.selectionAudit.reset();
  }
  // Stores the fixture's marker anew on each call, so a second call in one test starts from
  // marker_ and not from the first call's result. The fixture's copy is never changed by the
  // refresh.
  base::Result<GraphicsBootProfile> apply(const GraphicsBootProfile& calibrated, bool native = true) {
    store_marker(dir_.path(), marker_);
    return apply_adapter_refresh(dir_.path(), kBuild, calibrated, plan_, true, native, true);
  }
  // A marker that can't be loaded comes back as a default one, so a missing file shows up as
  // failed field checks.
  GraphicsSetupMarker stored() { return load_setup_marker(dir_.path()).value_or(GraphicsSetupMarker{}); }
  std::string notice() { return file_text(dir_ / std::string(kRendererNoticeFile)); }

  platform::test::TempDir dir_;
  GraphicsSetupMarker marker_ = native_marker();
  AdapterRefreshPlan plan_;
};

TEST_F(ApplyRefresh, AStaleChoiceFallsBackToTheFirstProfileLeft) {
  plan_.staleIdentities = {key(kD3d, kLuidA)};
  auto booted = apply(hardware(kD3d, kLuidA, 2));
  ASSERT_TRUE(booted.has_value()) << booted.error().to_string();
  // The calibrated choice had 2 samples on adapter A; the expected profile is built without that
  // count, since it comes from B's own evidence and not from the refused choice.
  EXPECT_EQ(*booted, hardware(kD3d, kLuidB));
  GraphicsSetupMarker m = stored();
  EXPECT_EQ(m.selectedAdapterSelector, kLuidB);
  EXPECT_EQ(m.selectionMode, "automatic");
  EXPECT_FALSE(m.applicationConfirmed);
  ASSERT_EQ(m.qualifiedProfiles.size(), 2u);
  EXPECT_EQ(m.qualifiedProfiles[0].adapterSelector, kLuidB);
  EXPECT_EQ(m.adapterBindings, std::vector<SavedBinding>{marker_.adapterBindings[1]});
}

TEST_F(ApplyRefresh, AnUnresolvedChoiceNeedsSelectableBaselineEvidence) {
  plan_.unresolvedIdentities = {key(kD3d, kLuidA)};
  auto booted = apply(hardware(kD3d, kLuidA, 2));
  ASSERT_TRUE(booted.has_value()) << booted.error().to_string();
  // The unresolved key alone does not refuse the choice: adapter A's entry is still selectable and
  // baseline eligible, so all 3 profiles and the bindings stay.
  EXPECT_EQ(*booted, hardware(kD3d, kLuidA, 2));
  EXPECT_EQ(stored().qualifiedProfiles.size(), 3u);
  EXPECT_EQ(stored().adapterBindings, marker_.adapterBindings);

  for (auto flag :
       {&GraphicsCalibratedProfileEvidence::userSelectable, &GraphicsCalibratedProfileEvidence::baseline1xEligible}) {
    // Starts from a fresh marker so that just one of the two flags is false in each pass; either
    // one missing is enough to lose adapter A.
    marker_ = native_marker();
    marker_.qualifiedProfiles[0].*flag = false;
    booted = apply(hardware(kD3d, kLuidA, 2));
    ASSERT_TRUE(booted.has_value());
    EXPECT_EQ(*booted, hardware(kD3d, kLuidB)) << "the evidence is pruned and the choice refused";
    EXPECT_EQ(stored().adapterBindings, std::vector<SavedBinding>{marker_.adapterBindings[1]});
  }
}

TEST_F(ApplyRefresh, AManualEngineThatSurvivesIsBootedAndTheNoticeRemoved) {
  write_renderer_notice(dir_.path(), kBuild, kNoticeAutomaticRecovery);
  plan_.staleIdentities = {key(kD3d, kLuidA)};
  plan_.manualEngine = 2;
  // The calibrated profile is a usable dx12 route, so getting native-d3d11 on B back shows that
  // the manual engine outranks it.
  auto booted = apply(hardware(kBackendDx12, "gpu-x"));
  ASSERT_TRUE(booted.has_value()) << booted.error().to_string();
  EXPECT_EQ(*booted, hardware(kD3d, kLuidB));
  EXPECT_EQ(stored().selectionMode, "manual");
  EXPECT_EQ(notice(), "<absent>");
}

TEST_F(ApplyRefresh, AManualEngineWithoutProfileBootsTheCalibrationChoiceAndSaysSo) {
  write_renderer_notice(dir_.path(), kBuild, kNoticeAutomaticRecovery);
  plan_.manualEngine = 5;  // gl: nothing measured
  auto booted = apply(hardware(kD3d, kLuidA, 2));
  ASSERT_TRUE(booted.has_value()) << booted.error().to_string();
  EXPECT_EQ(*booted, hardware(kD3d, kLuidA, 2));
  EXPECT_EQ(stored().selectionMode, "automatic");
  auto written = json::read_record<GraphicsRendererNotice>(notice());
  ASSERT_TRUE(written.has_value()) << notice();
  // The old recovery notice has been replaced, which needs the removal to come before the new
  // write.
  EXPECT_EQ(written->notice, "request-rejected");

  // A manual engine whose package is missing resolves to nothing as well.
  plan_.manualEngine = 2;
  plan_.staleIdentities = {};
  // Passing false for the native package drops both native-d3d11 entries, leaving only dx12 on
  // gpu-x, and with them goes each binding.
  booted = apply(hardware(kBackendDx12, "gpu-x"), false);
  ASSERT_TRUE(booted.has_value());
  EXPECT_EQ(*booted, hardware(kBackendDx12, "gpu-x"));
  EXPECT_EQ(stored().qualifiedProfiles.size(), 1u) << "native-d3d11 evidence goes with its package";
  EXPECT_TRUE(stored().adapterBindings.empty());
}

TEST_F(ApplyRefresh, ASoftwareChoiceIsNeverRefused) {
  // Both native-d3d11 adapters are stale while dx12 evidence remains, so a refusal would show up
  // as a switch to gpu-x.
  plan_.staleIdentities = {key(kD3d, kLuidA), key(kD3d, kLuidB)};
  auto booted = apply(software_profile());
  ASSERT_TRUE(booted.has_value()) << booted.error().to_string();
  EXPECT_EQ(*booted, software_profile());
  EXPECT_TRUE(stored().softwareRenderer);
}

TEST_F(ApplyRefresh, NothingUsableLeavesTheRefreshReady) {
  // With the dx12 entry gone and both other adapters stale, pruning empties the list and no
  // fallback is left. The pruned marker is still written along with the new state.
  marker_.qualifiedProfiles.pop_back();  // no dx12 route
  plan_.staleIdentities = {key(kD3d, kLuidA), key(kD3d, kLuidB)};
  auto booted = apply(hardware(kD3d, kLuidA, 2));
  ASSERT_FALSE(booted.has_value());
  EXPECT_EQ(booted.error().to_string(),
            "[NRV-GFX-005] graphics adapter refresh did not produce a current usable profile");
  GraphicsSetupMarker m = stored();
  EXPECT_EQ(m.selectionState, "adapter-refresh-ready");
  EXPECT_TRUE(m.qualifiedProfiles.empty());
  EXPECT_TRUE(m.adapterBindings.empty());
}

TEST_F(ApplyRefresh, NoMarkerOfTheBuildWritesNothing) {
  marker_.selectedBuildId = "build-8";
  const auto path = dir_ / std::string(kSetupMarkerFile);
  store_marker(dir_.path(), marker_);
  const std::string before = file_text(path);
  // Called directly, without apply(), so the file text taken before is compared with a file that
  // only the refresh could have changed.
  auto booted = apply_adapter_refresh(dir_.path(), kBuild, hardware(kD3d, kLuidA), plan_, true, true, true);
  ASSERT_FALSE(booted.has_value());
  EXPECT_EQ(booted.error().to_string(), "graphics adapter refresh has no current measurement");
  EXPECT_EQ(file_text(path), before);

  // The second form of the same failure: with no marker at all, none may be created.
  platform::test::TempDir empty;
  EXPECT_FALSE(apply_adapter_refresh(empty.path(), kBuild, hardware(kD3d, kLuidA), plan_, true, true, true));
  EXPECT_EQ(file_text(empty / std::string(kSetupMarkerFile)), "<absent>");
}

}  // namespace
}  // namespace norva::launcher
