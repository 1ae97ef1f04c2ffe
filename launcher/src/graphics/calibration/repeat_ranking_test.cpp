#include "launcher/src/graphics/calibration/repeat_ranking.h"

#include <gtest/gtest.h>

#include "launcher/src/graphics/calibration/analysis_test_support.h"

namespace norva::launcher {
namespace {

using namespace test;

// Incomplete, but the gameplay scene presented frames in a clean block: too
// little for a provisional choice, enough to try a gameplay recovery run.
Report recoverable(Report r) {
  r = incomplete(std::move(r));
  gameplay_of(r).cleanBlocks = 1;
  gameplay_of(r).attempts = 1;
  return r;
}

struct Ranking {
  std::vector<Attempt> baseline;
  std::vector<GraphicsCalibrationCandidate> candidates;
  std::optional<GraphicsFunctionalProfile> functional;

  void measure(const Report& r) {
    baseline.push_back(attempt(r));
    candidates.push_back(calibration_candidate(*parse_backend_name(r.backend), r.adapterSelector));
  }
  RepeatRunPlan plan() const {
    RepeatRankingInputs in;
    in.baseline = baseline;
    in.fresh = baseline;
    in.candidates = candidates;
    in.functional = &functional;
    return plan_repeat_runs(in);
  }
};

std::vector<std::string> keys(const std::vector<GraphicsCalibrationCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(std::string(backend_name(c.backend)) + "@" + c.adapter.selector);
  return out;
}

using Keys = std::vector<std::string>;

TEST(RepeatRanking, IncompleteCandidateGetsAGameplayRecoveryRun) {
  Ranking r;
  r.measure(recoverable(report("vulkan", "gpu-a")));
  auto plan = r.plan();
  EXPECT_EQ(keys(plan.recovery), Keys{"vulkan@gpu-a"});
  EXPECT_EQ(keys(plan.ranked), Keys{"vulkan@gpu-a"});
  EXPECT_TRUE(in_recovery_list(plan.recovery, r.candidates[0]));
}

TEST(RepeatRanking, RecoveryRunsComeFirstAndAtMostTwo) {
  Ranking r;
  r.measure(recoverable(report("gl", "gpu-c")));
  r.measure(recoverable(report("vulkan", "gpu-b")));
  r.measure(recoverable(report("dx12", "gpu-a")));
  r.candidates.push_back(calibration_candidate(kBackendNativeD3d11, "dxgi-luid-0000000000000001"));
  auto plan = r.plan();
  // Backend preference: dx12, then vulkan.
  EXPECT_EQ(keys(plan.recovery), (Keys{"dx12@gpu-a", "vulkan@gpu-b"}));
  EXPECT_EQ(keys(plan.ranked), (Keys{"dx12@gpu-a", "vulkan@gpu-b"}));
  // The functional profile's backend goes first.
  r.functional = GraphicsFunctionalProfile{1, "b", "gl", "gpu-x", "discrete"};
  EXPECT_EQ(keys(plan_gameplay_recovery_runs(r.baseline, r.baseline, r.candidates, r.functional)),
            (Keys{"gl@gpu-c", "dx12@gpu-a"}));
  // That route was not measured: it is revalidated in the client instead, without recovery runs.
  EXPECT_TRUE(r.plan().recovery.empty());
}

TEST(RepeatRanking, TwoQualifiedCandidatesAreConfirmedWithoutRecovery) {
  Ranking r;
  r.measure(report("vulkan", "gpu-b"));
  r.measure(fast(report("dx12", "gpu-a")));
  r.measure(slow(report("gl", "gpu-c")));
  auto plan = r.plan();
  EXPECT_TRUE(plan.recovery.empty());
  EXPECT_EQ(keys(plan.ranked), (Keys{"dx12@gpu-a", "vulkan@gpu-b"}));
}

TEST(RepeatRanking, FunctionalRouteMeasuredOnce) {
  const auto with_functional = [](std::optional<Report> functional_report) {
    Ranking r;
    r.measure(report("vulkan", "gpu-b"));
    r.measure(fast(report("dx12", "gpu-a")));
    r.candidates.push_back(calibration_candidate(kBackendGl, "gpu-f"));
    if (functional_report)
      r.baseline.push_back(attempt(*functional_report));
    else
      r.baseline.push_back(bare_attempt("gl", "gpu-f"));
    r.functional = GraphicsFunctionalProfile{1, "b", "gl", "gpu-f", "discrete"};
    return keys(r.plan().ranked);
  };
  // Proven with high confidence: the ranking stays as the reports say.
  EXPECT_EQ(with_functional(report("gl", "gpu-f")), (Keys{"dx12@gpu-a", "vulkan@gpu-b"}));
  // Not yet proven: the route that booted before is confirmed first.
  EXPECT_EQ(with_functional(std::nullopt), (Keys{"gl@gpu-f", "dx12@gpu-a"}));
  EXPECT_EQ(with_functional(with_confidence(report("gl", "gpu-f"), 0.7)), (Keys{"gl@gpu-f", "dx12@gpu-a"}));
  // A renderer failure of the route leaves the ranking alone.
  EXPECT_EQ(with_functional(device_failure(report("gl", "gpu-f"))), (Keys{"dx12@gpu-a", "vulkan@gpu-b"}));
}

TEST(RepeatRanking, TwoResolutionsPlanNoRecovery) {
  Ranking r;
  r.measure(recoverable(report("vulkan", "gpu-a")));
  r.measure(slow(report("dx12", "gpu-b")));  // successful, not eligible
  EXPECT_EQ(keys(plan_gameplay_recovery_runs(r.baseline, r.baseline, r.candidates, std::nullopt)),
            Keys{"vulkan@gpu-a"});
  Report other = slow(report("gl", "gpu-c"));
  other.targetWidth = 1280;
  other.targetHeight = 720;
  r.measure(other);
  EXPECT_TRUE(plan_gameplay_recovery_runs(r.baseline, r.baseline, r.candidates, std::nullopt).empty());
}

}  // namespace
}  // namespace norva::launcher
