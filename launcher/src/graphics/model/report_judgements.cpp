/*
 * Grades a calibration report: within the frame limits, qualified, inconclusive, eligible,
 * incomplete but playable, or showing a renderer defect. The verdicts combine two separate
 * questions, whether the run was sound and fast enough, and how strong the evidence from the
 * gameplay scene is. The functions keep no state and build on one another, with
 * report_meets_frame_limits and gameplay_confidence at the base. Comparisons are arranged so that
 * a NaN frame time does not pass a limit.
 */
#include "launcher/src/graphics/model/report_judgements.h"

#include <cmath>

#include "launcher/src/graphics/model/report_contract.h"

namespace norva::launcher {

namespace {

// The double nearest to 1000 / 30, the frame time at 30 frames per second. Pinning it keeps
// reports that sit exactly on the limit from changing sides.
static_assert(kMaxAverageFrameMs == 33.333333333333336);

bool absent_or_zero(const std::optional<uint32_t>& count) { return !count || *count == 0; }

bool suboptimal_ratio_fits(uint32_t suboptimal, uint32_t presented) {
  // 0/0 is NaN and fails, like any comparison with NaN.
  return static_cast<double>(suboptimal) / static_cast<double>(presented) <= kMaxSuboptimalRatio;
}

// R1 to R10: the run itself was sound.
bool run_integrity_holds(const GraphicsCalibrationReport& r) {
  // The scene count is tested before the indexing, which relies on it. An absent failure category
  // differs from the named one and passes.
  return r.success && r.failureCategory != kFailureDeviceOrRenderer && r.hardwareAdapter &&
         r.renderPathIntegrityPassed && absent_or_zero(r.unsupportedFeatures) &&
         absent_or_zero(r.omittedSceneElements) && r.transitionFailures == 0 && r.resizeTransitions != 0 &&
         r.scenes.size() == 3 && r.scenes[0].presentedFrames != 0 && r.scenes[1].presentedFrames != 0 &&
         r.scenes[2].presentedFrames != 0;
}

bool scene_limits_hold(const GraphicsCalibrationSceneReport& s) {
  // Averages, percentiles and the frame minimum bind the gameplay scene alone; other scenes answer
  // for their longest frame and suboptimal ratio.
  if (s.name == kSceneGameplay) {
    if (s.presentedFrames < kMinPresentedFrames) return false;
    if (!(s.averageFrameMs <= kMaxAverageFrameMs && s.averagePresentIntervalMs <= kMaxAverageFrameMs &&
          s.p95FrameMs <= kMaxP95FrameMs && s.p95PresentIntervalMs <= kMaxP95FrameMs))
      return false;
    if (!(s.p99FrameMs <= kMaxP99FrameMs) || !(s.p99PresentIntervalMs <= kMaxP99FrameMs)) return false;
  }
  return s.maxFrameMs <= kMaxLongestFrameMs && s.maxPresentIntervalMs <= kMaxLongestFrameMs &&
         suboptimal_ratio_fits(s.suboptimalFrames, s.presentedFrames);
}

// The gameplay evidence was limited: incomplete, missing, contaminated or thin.
bool gameplay_evidence_limited(const GraphicsCalibrationReport& r) {
  if (r.failureCategory == kFailureIncomplete) return true;
  const auto* gameplay = find_gameplay_scene(r.scenes);
  // A single contaminated block is enough to call the evidence limited, however many clean ones
  // there are.
  if (!gameplay || gameplay->contaminatedBlocks != 0) return true;
  return gameplay->cleanBlocks < kMinCleanGameplayBlocks;
}

}  // namespace

// Without a gameplay scene the confidence is 0. Battery or power saver use can lower the value to
// the cap but does not raise one already below it.
double gameplay_confidence(const GraphicsCalibrationReport& report) {
  const auto* gameplay = find_gameplay_scene(report.scenes);
  double value = gameplay ? gameplay->confidence : 0.0;
  // Not std::min: a NaN confidence must stay NaN (low, never qualified).
  if ((report.environment.onBatteryObserved || report.environment.powerSaverObserved) && value > kBatteryConfidenceCap)
    value = kBatteryConfidenceCap;
  return value;
}

ConfidenceLevel report_confidence_level(const GraphicsCalibrationReport& report) {
  return confidence_level_of(gameplay_confidence(report));
}

bool report_meets_frame_limits(const GraphicsCalibrationReport& r) {
  if (!run_integrity_holds(r)) return false;
  for (const auto& scene : r.scenes) {
    if (!scene_limits_hold(scene)) return false;
  }
  // Zeros would slip under the upper limits and look like a very fast run, so they are refused
  // here.
  if (!(r.p95FrameMs > 0 && r.p99FrameMs > 0 && r.p95PresentIntervalMs > 0 && r.p99PresentIntervalMs > 0)) return false;
  if (!(r.maxFrameMs <= kMaxLongestFrameMs) || r.presentedFrames < kMinPresentedFrames || r.elapsedMs == 0)
    return false;
  return suboptimal_ratio_fits(r.suboptimalFrames, r.presentedFrames);
}

// Unlike scene_limits_hold, this applies the full limits whatever the scene's name, and tests the
// scene's validity itself because it also serves failed reports. Two clean blocks and one
// contaminated are just enough.
bool scene_meets_frame_limits(const GraphicsCalibrationSceneReport& s) {
  if (!is_valid_scene_report(s) || s.cleanBlocks < 2 || s.contaminatedBlocks > 1) return false;
  if (s.presentedFrames < kMinPresentedFrames) return false;
  if (!(s.averageFrameMs <= kMaxAverageFrameMs && s.p95FrameMs <= kMaxP95FrameMs && s.p99FrameMs <= kMaxP99FrameMs &&
        s.maxFrameMs <= kMaxLongestFrameMs && s.averagePresentIntervalMs <= kMaxAverageFrameMs &&
        s.p95PresentIntervalMs <= kMaxP95FrameMs && s.p99PresentIntervalMs <= kMaxP99FrameMs &&
        s.maxPresentIntervalMs <= kMaxLongestFrameMs))
    return false;
  return suboptimal_ratio_fits(s.suboptimalFrames, s.presentedFrames);
}

bool report_is_qualified(const GraphicsCalibrationReport& report) {
  // Written as a negated >= so that a NaN confidence does not qualify.
  if (!report_meets_frame_limits(report) || !(gameplay_confidence(report) >= kMediumConfidence)) return false;
  const auto* gameplay = find_gameplay_scene(report.scenes);
  return gameplay && gameplay->cleanBlocks >= kMinCleanGameplayBlocks;
}

bool report_is_inconclusive(const GraphicsCalibrationReport& report) {
  // Comes first because the two verdicts overlap: a report with one contaminated gameplay block
  // can still qualify if it has enough clean ones.
  if (report_is_qualified(report)) return false;
  return gameplay_evidence_limited(report);  // an empty scene list has no gameplay scene
}

bool is_eligible_report(const GraphicsCalibrationReport& report) {
  if (report_meets_frame_limits(report)) return true;
  if (!run_integrity_holds(report)) return false;
  // A sound run that missed the limits stays eligible while its evidence is limited, but a miss
  // measured with high confidence is final.
  if (gameplay_confidence(report) >= kHighConfidence) return false;
  return gameplay_evidence_limited(report);
}

// Concerns failed runs, so run_integrity_holds, which demands success, cannot be used and the
// relevant conditions are tested here. Of the scenes, just gameplay has to meet the frame limits.
bool is_incomplete_but_playable_report(const GraphicsCalibrationReport& r) {
  if (r.success || r.failureCategory != kFailureIncomplete || !r.hardwareAdapter || r.adapterKind == "cpu")
    return false;
  if (r.environment.foregroundChanged || !absent_or_zero(r.unsupportedFeatures) ||
      !absent_or_zero(r.omittedSceneElements) || r.transitionFailures != 0)
    return false;
  if (r.targetWidth == 0 || r.targetHeight == 0 || r.scaleFactor <= 0) return false;
  if (r.scenes.size() != 3 || scene_name_not_exactly_once(r.scenes)) return false;
  const auto* gameplay = find_gameplay_scene(r.scenes);
  return gameplay && scene_meets_frame_limits(*gameplay);
}

bool report_has_renderer_defect(const GraphicsCalibrationReport& r) {
  if (r.failureCategory == kFailureDeviceOrRenderer) return true;
  if (!absent_or_zero(r.unsupportedFeatures) || !absent_or_zero(r.omittedSceneElements) || r.transitionFailures > 0)
    return true;
  // Stands after the counts on purpose: an incomplete run with one omitted element is a defect,
  // one without such findings is not.
  if (r.failureCategory == kFailureIncomplete) return false;
  if (r.success && r.hardwareAdapter) return !r.renderPathIntegrityPassed;
  // What remains is a failure not marked incomplete, or a run without a hardware adapter; both
  // count as defects.
  return true;
}

}  // namespace norva::launcher
