/*
 * Checks the judgements on calibration reports, mostly through tables. A row starts from a fresh
 * baseline report, applies its change and compares the outcome with the expected one, so a failing
 * row points at the rule its change touches. The first table drives five judgements together and
 * shows where they part: a report may fail the frame limits and still be eligible, or be
 * inconclusive and still be refused. The later tests cover the battery cap, playable incomplete
 * runs, which start from a failed report, and renderer defects.
 */
#include "launcher/src/graphics/model/report_judgements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "launcher/src/graphics/model/report_test_support.h"

namespace norva::launcher {
namespace {

using Change = std::function<void(GraphicsCalibrationReport&)>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kLow = ConfidenceLevel::low, kMedium = ConfidenceLevel::medium, kHigh = ConfidenceLevel::high;

// The closest double under a positive value, so both sides of a threshold are tested without a
// gap: 0.82 gives high and below(0.82) gives medium.
double below(double value) { return std::nextafter(value, 0.0); }

// Fails L1 to L6 but keeps R1 to R10: the gameplay scene is too slow.
void too_slow(GraphicsCalibrationReport& r) { r.scenes[0].p99FrameMs = 101, r.scenes[0].maxFrameMs = 120; }

// One row: the change made to a qualified report and the five results expected after it.
struct Judgement {
  const char* name;
  Change change;
  // Separate flags because they do not move together: "slow and thin" fails the limits yet is
  // eligible, while "slow, thin and high" is inconclusive yet not eligible.
  bool limits, qualified, inconclusive, eligible;
  // Follows the gameplay confidence and not the limits, so a row can expect kHigh for a report
  // that fails them.
  ConfidenceLevel level;
};

TEST(ReportJudgements, Table) {
  // Ratio bounds are inclusive: 2 of 20 is 0.1 and passes, 3 of 20 is 0.15 and fails, and 61 of
  // 600 is about 0.102 and fails. The average limit binds the gameplay scene but not hubUi,
  // whereas a longest frame of 250.5 ms fails in hubUi too. Scene names match exactly: "gameplay "
  // with its trailing blank counts as no gameplay scene, which means confidence 0 and level low,
  // though the limits still pass.
  const Judgement cases[] = {
      {"qualified base", [](auto&) {}, true, true, false, true, kHigh},
      {"average at 100/3", [](auto& r) { r.scenes[0].averageFrameMs = 33.333333333333336; }, true, true, false, true,
       kHigh},
      {"average above 100/3", [](auto& r) { r.scenes[0].averageFrameMs = std::nextafter(33.333333333333336, 40.0); },
       false, false, false, false, kHigh},
      {"present interval above 100/3", [](auto& r) { r.scenes[0].averagePresentIntervalMs = 33.34; }, false, false,
       false, false, kHigh},
      {"hubUi average above 100/3", [](auto& r) { r.scenes[1].averageFrameMs = 34; }, true, true, false, true, kHigh},
      {"limits exactly",
       [](auto& r) {
         // Sits exactly on the p95, p99 and longest-frame limits of 50, 100 and 250 ms, which
         // shows that a value equal to its limit passes. The report's own longest frame is raised
         // along with the scene's.
         auto& g = r.scenes[0];
         g.p95FrameMs = 50, g.p99FrameMs = 100, g.maxFrameMs = 250, g.maxPresentIntervalMs = 250;
         r.maxFrameMs = 250;
       },
       true, true, false, true, kHigh},
      {"hubUi longest frame 250.5", [](auto& r) { r.scenes[1].maxFrameMs = 250.5; }, false, false, false, false, kHigh},
      {"2 of 20 suboptimal", [](auto& r) { r.scenes[2].presentedFrames = 20, r.scenes[2].suboptimalFrames = 2; }, true,
       true, false, true, kHigh},
      {"3 of 20 suboptimal", [](auto& r) { r.scenes[2].presentedFrames = 20, r.scenes[2].suboptimalFrames = 3; }, false,
       false, false, false, kHigh},
      {"report 61 of 600 suboptimal", [](auto& r) { r.suboptimalFrames = 61; }, false, false, false, false, kHigh},
      {"gameplay 11 frames", [](auto& r) { r.scenes[0].presentedFrames = 11, r.scenes[0].hitchFrames = 0; }, false,
       false, false, false, kHigh},
      {"hubUi 1 frame", [](auto& r) { r.scenes[1].presentedFrames = 1, r.scenes[1].hitchFrames = 0; }, true, true,
       false, true, kHigh},
      {"confidence 0.82", [](auto& r) { r.scenes[0].confidence = 0.82; }, true, true, false, true, kHigh},
      {"confidence below 0.82", [](auto& r) { r.scenes[0].confidence = below(0.82); }, true, true, false, true,
       kMedium},
      {"confidence 0.68", [](auto& r) { r.scenes[0].confidence = 0.68; }, true, true, false, true, kMedium},
      {"confidence below 0.68", [](auto& r) { r.scenes[0].confidence = below(0.68); }, true, false, false, true, kLow},
      {"confidence NaN", [](auto& r) { r.scenes[0].confidence = kNaN; }, true, false, false, true, kLow},
      {"confidence NaN on battery",
       [](auto& r) { r.scenes[0].confidence = kNaN, r.environment.onBatteryObserved = true; }, true, false, false, true,
       kLow},
      {"0.9 capped on battery", [](auto& r) { r.environment.onBatteryObserved = true; }, true, true, false, true,
       kMedium},
      {"0.9 capped in power saver", [](auto& r) { r.environment.powerSaverObserved = true; }, true, true, false, true,
       kMedium},
      {"report confidence ignored", [](auto& r) { r.confidence = 0; }, true, true, false, true, kHigh},
      {"p95 interval -0.0", [](auto& r) { r.p95PresentIntervalMs = -0.0; }, false, false, false, false, kHigh},
      {"elapsed 0", [](auto& r) { r.elapsedMs = 0; }, false, false, false, false, kHigh},
      {"no resize transitions", [](auto& r) { r.resizeTransitions = 0; }, false, false, false, false, kHigh},
      {"unsupported 0", [](auto& r) { r.unsupportedFeatures = 0; }, true, true, false, true, kHigh},
      {"unsupported 1", [](auto& r) { r.unsupportedFeatures = 1; }, false, false, false, false, kHigh},
      {"success incomplete", [](auto& r) { r.failureCategory = "incomplete"; }, true, true, false, true, kHigh},
      {"device-or-renderer", [](auto& r) { r.failureCategory = "device-or-renderer"; }, false, false, false, false,
       kHigh},
      {"slow with clean evidence", [](auto& r) { too_slow(r), r.scenes[0].confidence = 0.5; }, false, false, false,
       false, kLow},
      {"slow and contaminated",
       [](auto& r) {
         // Two clean blocks still reach kMinCleanGameplayBlocks, so the one contaminated block is
         // what makes this slow run inconclusive. The next row gets there the other way, with a
         // single clean block.
         too_slow(r), r.scenes[0].confidence = 0.5, r.scenes[0].contaminatedBlocks = 1, r.scenes[0].cleanBlocks = 2;
       },
       false, false, true, true, kLow},
      {"slow and thin", [](auto& r) { too_slow(r), r.scenes[0].confidence = 0.5, r.scenes[0].cleanBlocks = 1; }, false,
       false, true, true, kLow},
      {"slow, thin and high", [](auto& r) { too_slow(r), r.scenes[0].cleanBlocks = 1; }, false, false, true, false,
       kHigh},
      {"slow, incomplete, high", [](auto& r) { too_slow(r), r.failureCategory = "incomplete"; }, false, false, true,
       false, kHigh},
      {"slow, incomplete, medium",
       [](auto& r) { too_slow(r), r.failureCategory = "incomplete", r.scenes[0].confidence = 0.7; }, false, false, true,
       true, kMedium},
      {"one clean gameplay block", [](auto& r) { r.scenes[0].cleanBlocks = 1; }, true, false, true, true, kHigh},
      {"no gameplay scene", [](auto& r) { r.scenes[0].name = "gameplay "; }, true, false, true, true, kLow},
      {"hitches equal presented", [](auto& r) { r.hitchFrames = r.presentedFrames; }, true, true, false, true, kHigh},
      {"no scenes", [](auto& r) { r.scenes.clear(); }, false, false, true, false, kLow},
  };
  // The trace puts the row's name on a failure of any of the five checks, which would otherwise
  // show the same source line for each row.
  for (const Judgement& c : cases) {
    SCOPED_TRACE(c.name);
    // A new report per row, so that no change leaks into the next one.
    auto r = test::qualified_report();
    c.change(r);
    EXPECT_EQ(report_meets_frame_limits(r), c.limits);
    EXPECT_EQ(report_is_qualified(r), c.qualified);
    EXPECT_EQ(report_is_inconclusive(r), c.inconclusive);
    EXPECT_EQ(is_eligible_report(r), c.eligible);
    EXPECT_EQ(report_confidence_level(r), c.level);
  }
}

TEST(ReportJudgements, GameplayConfidence) {
  auto r = test::qualified_report();
  r.environment.onBatteryObserved = true;
  // The baseline's 0.9 is cut to the battery cap. The cap only lowers: 0.7 below passes through
  // unchanged, still on battery.
  EXPECT_EQ(gameplay_confidence(r), 0.8);
  r.scenes[0].confidence = 0.7;
  EXPECT_EQ(gameplay_confidence(r), 0.7);
  // A plain minimum could turn NaN into 0.8, depending on its argument order. The result has to
  // stay NaN, which the table above grades as low.
  r.scenes[0].confidence = kNaN;
  EXPECT_TRUE(std::isnan(gameplay_confidence(r)));
  // With no scene to read, the confidence is 0 and not an error, and 0 falls under the 0.68 bound
  // of medium.
  r.scenes.clear();
  EXPECT_EQ(gameplay_confidence(r), 0.0);
  EXPECT_EQ(confidence_level_name(report_confidence_level(r)), "low");
}

TEST(ReportJudgements, IncompleteButPlayable) {
  // Baseline of a playable incomplete run. It already carries a virtual adapter, a failed render
  // path check and no resize transitions, so the unchanged first row proves that none of these
  // rules a run out.
  auto incomplete = [] {
    auto r = test::failed_report();
    r.failureCategory = "incomplete";
    r.adapterKind = "virtual";
    r.renderPathIntegrityPassed = false;  // not looked at here
    r.resizeTransitions = 0;
    return r;
  };
  struct Case {
    const char* name;
    Change change;
    bool playable;
  };
  // Rows marked false each break one condition. Contamination is tolerated up to a point: 2 clean
  // blocks with 1 contaminated pass, 2 with 2 do not, and 1 clean block is under the minimum of 2.
  // A hubUi average of 90 ms does not matter, but 3 of 20 suboptimal gameplay frames, 0.15, exceed
  // the 0.1 limit.
  const Case cases[] = {
      {"incomplete on virtual adapter", [](auto&) {}, true},
      {"successful", [](auto& r) { r.success = true; }, false},
      {"no category", [](auto& r) { r.failureCategory.reset(); }, false},
      {"cpu adapter", [](auto& r) { r.adapterKind = "cpu"; }, false},
      {"software adapter", [](auto& r) { r.hardwareAdapter = false; }, false},
      {"foreground changed", [](auto& r) { r.environment.foregroundChanged = true; }, false},
      {"omitted elements", [](auto& r) { r.omittedSceneElements = 2; }, false},
      {"scale factor -0.0", [](auto& r) { r.scaleFactor = -0.0; }, false},
      {"two gameplay scenes", [](auto& r) { r.scenes[1].name = "gameplay"; }, false},
      {"slow hubUi", [](auto& r) { r.scenes[1].averageFrameMs = 90; }, true},
      {"gameplay 2 clean 1 contaminated",
       [](auto& r) { r.scenes[0].cleanBlocks = 2, r.scenes[0].contaminatedBlocks = 1; }, true},
      {"gameplay 2 contaminated",
       [](auto& r) { r.scenes[0].attempts = 4, r.scenes[0].cleanBlocks = 2, r.scenes[0].contaminatedBlocks = 2; },
       false},
      {"gameplay 1 clean", [](auto& r) { r.scenes[0].cleanBlocks = 1; }, false},
      {"gameplay 3 of 20 suboptimal",
       [](auto& r) { r.scenes[0].presentedFrames = 20, r.scenes[0].suboptimalFrames = 3; }, false},
  };
  for (const Case& c : cases) {
    auto r = incomplete();
    c.change(r);
    EXPECT_EQ(is_incomplete_but_playable_report(r), c.playable) << c.name;
  }
}

TEST(ReportJudgements, RendererDefect) {
  // Shared by the later rows, which capture it by reference and then add one finding to the
  // incomplete run.
  auto incomplete = [](GraphicsCalibrationReport& r) { r.success = false, r.failureCategory = "incomplete"; };
  struct Case {
    const char* name;
    Change change;
    bool defect;
  };
  // The same finding can weigh differently: a failed render path check is a defect on a successful
  // run but not on an incomplete one. Unsupported features, omitted elements and failed
  // transitions count in both. The category is compared with its case, so "Incomplete" is just
  // another failure and counts as a defect.
  const Case cases[] = {
      {"qualified", [](auto&) {}, false},
      {"zero counts present", [](auto& r) { r.unsupportedFeatures = 0, r.omittedSceneElements = 0; }, false},
      {"render path check failed", [](auto& r) { r.renderPathIntegrityPassed = false; }, true},
      {"software adapter", [](auto& r) { r.hardwareAdapter = false; }, true},
      {"device-or-renderer on success", [](auto& r) { r.failureCategory = "device-or-renderer"; }, true},
      {"unsupported feature", [](auto& r) { r.unsupportedFeatures = 1; }, true},
      {"omitted element", [](auto& r) { r.omittedSceneElements = 1; }, true},
      {"transition failure", [](auto& r) { r.transitionFailures = 1; }, true},
      {"failed without category", [](auto& r) { r.success = false; }, true},
      {"failed, other category", [](auto& r) { r.success = false, r.failureCategory = "timeout"; }, true},
      {"incomplete", incomplete, false},
      {"incomplete, render path check failed",
       [&](auto& r) { incomplete(r), r.renderPathIntegrityPassed = false, r.hardwareAdapter = false; }, false},
      {"incomplete with unsupported feature", [&](auto& r) { incomplete(r), r.unsupportedFeatures = 2; }, true},
      {"incomplete with omitted element", [&](auto& r) { incomplete(r), r.omittedSceneElements = 1; }, true},
      {"incomplete with transition failure", [&](auto& r) { incomplete(r), r.transitionFailures = 1; }, true},
      {"category in capitals", [&](auto& r) { incomplete(r), r.failureCategory = "Incomplete"; }, true},
  };
  // Starts from a successful report, unlike the test above, so rows about a failed run have to
  // clear success themselves.
  for (const Case& c : cases) {
    auto r = test::qualified_report();
    c.change(r);
    EXPECT_EQ(report_has_renderer_defect(r), c.defect) << c.name;
  }
}

}  // namespace
}  // namespace norva::launcher
