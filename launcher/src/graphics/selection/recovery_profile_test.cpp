/*
 * Exercises the choice of a profile from a setup marker, both for renderer requests and for
 * recovery after a review or a failed boot. Most tests are tables: each case starts from a fresh
 * fixture marker, changes one aspect and names the adapter or profile expected next. The
 * expectations depend on the fixture's order, gpu-a and gpu-b on dx12 and then gpu-c on Vulkan,
 * with gpu-a as the current selection. Changing that order shifts nearly all the results.
 */
#include "launcher/src/graphics/selection/recovery_profile.h"

#include <gtest/gtest.h>

#include "launcher/src/graphics/selection/selection_evaluation.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::hardware;
using test::kBuild;
using test::selection_marker;

constexpr EnginePackageFlags kAll{true, true, true};

std::optional<std::string> selector_of(const std::optional<GraphicsBootProfile>& p) {
  return p ? p->adapterSelector : std::optional<std::string>("<none>");
}

TEST(SelectionEvaluationTest, SelectableProfilesAndRequests) {
  GraphicsSetupMarker m = selection_marker();
  m.qualifiedProfiles.push_back({"dx11-efficient", "gpu-d", "discrete", 1, 0.7, "dddddddddddddddd", true, true});
  m.qualifiedProfiles.push_back({"dx13", "gpu-e", "discrete", 1, 0.7, "eeeeeeeeeeeeeeee", true, true});
  // The three fixture entries and dx11-efficient make 4; the unknown name dx13 is not counted.
  EXPECT_EQ(collect_selectable_profiles(m, kAll).size(), 4u);
  // Turning off the first package flag removes dx11-efficient, so 4 becomes 3.
  EXPECT_EQ(collect_selectable_profiles(m, EnginePackageFlags{false, true, true}).size(), 3u);
  m.applicationConfirmed = false;
  // Index 1 is gpu-b, whose loss takes the count from 4 to 3.
  m.qualifiedProfiles[1].baseline1xEligible = false;
  EXPECT_EQ(collect_selectable_profiles(m, kAll).size(), 3u);  // measured: 1x-eligible only
  m.selectionState = "inconclusive";
  EXPECT_TRUE(collect_selectable_profiles(m, kAll).empty());

  // When "dx12" interrupts both adapters, gpu-a is still expected rather than nothing, so
  // interruption only lowers preference here. The mode is matched by exact case: "Automatic"
  // yields no profile.
  struct Case {
    const char* name;
    std::vector<std::string> interrupted;
    std::string mode;
    std::optional<uint8_t> engine;
    std::optional<std::string> expected;
  } cases[] = {
      {"dx12 first", {}, "manual", 1, "gpu-a"},
      {"first interrupted", {"dx12@gpu-a"}, "manual", 1, "gpu-b"},
      {"all interrupted", {"dx12"}, "manual", 1, "gpu-a"},
      {"no profile of engine", {}, "manual", 2, "<none>"},
      {"manual without engine", {}, "manual", std::nullopt, "<none>"},
      {"automatic", {}, "automatic", std::nullopt, "gpu-a"},
      {"other mode", {}, "Automatic", std::nullopt, "<none>"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so interruptions from one row cannot leak into the next.
    GraphicsSetupMarker marker = selection_marker();
    marker.interruptedApplicationProfiles = c.interrupted;
    GraphicsRendererRequest request{1, std::string(kBuild), 1, c.mode, c.engine};
    EXPECT_EQ(selector_of(evaluate_renderer_selection(marker, request, kAll)), c.expected) << c.name;
  }
}

TEST(RecoveryProfileTest, FirstQualifiedAndSavedRecovery) {
  GraphicsSetupMarker m = selection_marker();
  // Placed in front, so the stored order becomes gpu-z, gpu-a, gpu-b, gpu-c.
  m.qualifiedProfiles.insert(m.qualifiedProfiles.begin(),
                             {"dx11", "gpu-z", "discrete", 1, 0.9, "ffffffffffffffff", true, true});
  // Package gaps are the caller's exclusions: an empty set keeps dx11.
  EXPECT_EQ(selector_of(first_qualified_profile(m, {})), "gpu-z");
  // The exclusions grow step by step: dropping dx11 removes gpu-z, adding gpu-a leaves gpu-b, and
  // dropping all of dx12 leaves gpu-c.
  EXPECT_EQ(selector_of(first_qualified_profile(m, {{kBackendDx11, std::nullopt}})), "gpu-a");
  EXPECT_EQ(selector_of(first_qualified_profile(m, {{kBackendDx11, std::nullopt}, {kBackendDx12, "gpu-a"}})),
            "gpu-b");
  EXPECT_EQ(selector_of(first_qualified_profile(m, {{kBackendDx11, std::nullopt}, {kBackendDx12, std::nullopt}})),
            "gpu-c");

  m.automaticAaRecoveryProfiles = {"dx12@gpu-a"};
  // The saved gpu-a wins although gpu-z stands first in the list, which shows that the saved
  // selection has priority.
  auto saved = recovery_boot_profile(m, kBuild, {});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, hardware(kBackendDx12, "gpu-a", 1));  // selected at 2 samples, recovered to 1
  // Excluding the saved adapter hands over to the list, where gpu-z is first again.
  EXPECT_EQ(selector_of(recovery_boot_profile(m, kBuild, {{kBackendDx12, "gpu-a"}})), "gpu-z");
  EXPECT_EQ(selector_of(recovery_boot_profile(m, "build-8", {{kBackendDx11, std::nullopt}})), "gpu-a");
}

TEST(RecoveryProfileTest, AutomaticRecoveryAfterARuntimeReview) {
  // As gpu-a is current and must be skipped, gpu-b is the normal answer. Cases that spoil gpu-b
  // expect gpu-c, and those that break a condition on the marker itself expect nothing.
  struct Case {
    const char* name;
    void (*change)(GraphicsSetupMarker&);
    EnginePackageFlags packages;
    std::optional<std::string> expected;
  } cases[] = {
      {"next trusted route", [](GraphicsSetupMarker&) {}, kAll, "gpu-b"},
      {"confidence exactly 0.68", [](GraphicsSetupMarker& m) { m.qualifiedProfiles[1].confidence = 0.68; }, kAll,
       "gpu-b"},
      {"confidence below 0.68",
       [](GraphicsSetupMarker& m) { m.qualifiedProfiles[1].confidence = 0.6799999; }, kAll, "gpu-c"},
      {"cpu kind", [](GraphicsSetupMarker& m) { m.qualifiedProfiles[1].adapterKind = "cpu"; }, kAll, "gpu-c"},
      {"another context",
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[1].contextKey = "2222222222222222"; }, kAll,
       "gpu-c"},
      {"interrupted", [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"dx12@gpu-b"}; }, kAll,
       "gpu-c"},
      {"not selectable", [](GraphicsSetupMarker& m) { m.qualifiedProfiles[1].userSelectable = false; }, kAll,
       "gpu-c"},
      {"engine package missing",
       [](GraphicsSetupMarker& m) {
         // Profile and audit candidate change together, so the absent package stays the only
         // reason to reject gpu-b; with a stale candidate the case would pass even without the
         // package check.
         m.qualifiedProfiles[1].backend = "dx11";
         m.selectionAudit->candidates[1] = test::candidate("dx11", "gpu-b", "not-selected");
       },
       EnginePackageFlags{false, true, true}, "gpu-c"},
      {"manual", [](GraphicsSetupMarker& m) { m.selectionMode = "manual"; }, kAll, "<none>"},
      {"unconfirmed", [](GraphicsSetupMarker& m) { m.applicationConfirmed = false; }, kAll, "<none>"},
      {"current without stamp",
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].contextKey = "0000000000000000"; }, kAll,
       "<none>"},
      {"only the current one left",
       [](GraphicsSetupMarker& m) { m.qualifiedProfiles.resize(1); }, kAll, "<none>"},
  };
  for (const Case& c : cases) {
    GraphicsSetupMarker m = selection_marker();
    c.change(m);
    EXPECT_EQ(selector_of(find_automatic_recovery_profile(m, kBuild, c.packages)), c.expected) << c.name;
  }
}

TEST(RecoveryProfileTest, NextProfileAfterAFailedBoot) {
  using Keys = ProfileKeySet;
  const EnginePackageFlags no_skia{true, true, false};
  struct Case {
    const char* name;
    bool marker;
    // May be null only when marker is false, because the loop calls it just for cases that store a
    // marker.
    void (*change)(GraphicsSetupMarker&);
    Keys failed;
    EnginePackageFlags packages;
    // Matters only without a marker of the build: true gives no profile, false allows the backend
    // order. In the older-build case the failed key names adapter "x", yet dx12 is skipped
    // entirely and native D3D11 comes next.
    bool declares;
    std::optional<GraphicsBootProfile> expected;
  } cases[] = {
      {"next adapter", true, [](GraphicsSetupMarker&) {}, {{kBackendDx12, "gpu-a"}}, kAll, true,
       hardware(kBackendDx12, "gpu-b")},
      {"whole backend failed", true, [](GraphicsSetupMarker&) {}, {{kBackendDx12, std::nullopt}}, kAll, true,
       hardware(kBackendVulkan, "gpu-c")},
      {"interrupted and software", true,
       [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"software", "vulkan@gpu-c"}; },
       {{kBackendDx12, std::nullopt}}, kAll, true, std::nullopt},
      {"skia missing", true,
       [](GraphicsSetupMarker& m) {
         // Index 0 becomes a Skia entry, so the missing Skia package alone moves the choice on to
         // gpu-b; the failed set is empty.
         m.qualifiedProfiles[0].backend = "native-skia-gpu";
         m.qualifiedProfiles[0].adapterSelector = "skia-gpu:00000000000000aa";
       },
       {}, no_skia, true, hardware(kBackendDx12, "gpu-b")},
      {"aa recovery", true, [](GraphicsSetupMarker& m) { m.automaticAaRecoveryProfiles = {"dx12@gpu-a"}; }, {}, kAll,
       true, hardware(kBackendDx12, "gpu-a", 1)},
      {"older build: legacy order", true, [](GraphicsSetupMarker& m) { m.selectedBuildId = "build-6"; },
       {{kBackendDx12, "x"}}, EnginePackageFlags{false, true, false}, false,
       GraphicsBootProfile{std::nullopt, std::nullopt, {}, 1, false, kBackendNativeD3d11}},
      {"legacy all failed", false, nullptr,
       {{kBackendDx12, std::nullopt}, {kBackendVulkan, std::nullopt}, {kBackendGl, std::nullopt}},
       EnginePackageFlags{false, false, false}, false, std::nullopt},
      {"contract package never blind", false, nullptr, {}, kAll, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new directory per case guarantees that the cases without a marker find none left by an
    // earlier one.
    platform::test::TempDir dir;
    if (c.marker) {
      GraphicsSetupMarker m = selection_marker();
      c.change(m);
      test::store_marker(dir.path(), m);
    }
    // Compares whole profiles rather than selectors, so a wrong sample count, as in the recovery
    // case that expects 1, fails too.
    EXPECT_EQ(next_automatic_profile_after_failure(dir.path(), kBuild, c.failed, c.packages, c.declares), c.expected)
        << c.name;
  }
}

TEST(SelectionEvaluationTest, ManualEngineReportNeedsAConfirmedOneSampleAttempt) {
  GraphicsSetupMarker m = selection_marker();
  // A one-sample timeout on the fixture's own dx12 adapter; no report is expected for engine 1,
  // which has profiles there, nor for engine 2, which has none.
  GraphicsCalibrationAttemptRecord timeout{"dx12", "gpu-a", "discrete", 1, "timeout", std::nullopt};
  std::vector<GraphicsCalibrationAttemptRecord> attempts = {timeout};
  EXPECT_EQ(manual_engine_report(m, attempts, 1), nullptr);
  EXPECT_EQ(manual_engine_report(m, attempts, 2), nullptr);
}

}  // namespace
}  // namespace norva::launcher
