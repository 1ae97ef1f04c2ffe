/*
 * Compares calibration reports pair by pair: whether they were measured alike, whether one stays
 * within tolerance of the other, and whether it is better by a clear margin.
 * report_within_tolerance first demands equal conditions, then matches scenes by name and checks
 * them metric by metric; both verdicts of being better require it before they look at speed.
 * Ordered comparisons are phrased so that a NaN reaching them gives false, which means that it
 * never counts as good enough.
 */
#include "launcher/src/graphics/model/report_comparisons.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kRatioSlack = 0.001;

double ratio(uint32_t count, uint64_t denominator) {
  // A zero denominator is raised to 1, so no events give 0 and 3 events over nothing give 3, never
  // a division by zero.
  return static_cast<double>(count) / static_cast<double>(std::max<uint64_t>(denominator, 1));
}

// a <= b, false when either is NaN.
bool at_most(double a, double b) { return a <= b; }

// Scale factors are compared through their buckets of 0.001, not as doubles: 1.25 and 1.2504 both
// fall into bucket 1250 and count as equal.
bool same_conditions(const GraphicsCalibrationReport& a, const GraphicsCalibrationReport& b) {
  return a.workloadSuiteVersion == b.workloadSuiteVersion && a.targetWidth == b.targetWidth &&
         a.targetHeight == b.targetHeight && scale_key(a) == scale_key(b) && a.refreshMilliHz == b.refreshMilliHz;
}

const GraphicsCalibrationSceneReport* scene_named(const GraphicsCalibrationReport& report, const std::string& name) {
  for (const auto& scene : report.scenes) {
    if (scene.name == name) return &scene;
  }
  return nullptr;
}

// r is judged against the reference s, and the test is one-sided: being better never fails. The
// average interval is skipped for the gameplay scene, which faster_gameplay_average judges
// separately.
bool scene_within_tolerance(const GraphicsCalibrationSceneReport& r, const GraphicsCalibrationSceneReport& s) {
  if (s.name != kSceneGameplay && !at_most(r.averagePresentIntervalMs, tolerance_of(s.averagePresentIntervalMs, 0.25)))
    return false;
  return at_most(p95_pair(r), tolerance_of(p95_pair(s), 0.25)) &&
         at_most(p99_pair(r), tolerance_of(p99_pair(s), 0.25)) &&
         at_most(max_pair(r), tolerance_of(max_pair(s), 1.0)) &&
         at_most(suboptimal_ratio(r), suboptimal_ratio(s) + kRatioSlack) &&
         at_most(deadline_ratio(r), deadline_ratio(s) + kRatioSlack);
}

// A value missing on either side fails the check; it is not skipped.
bool input_within_tolerance(const std::optional<double>& r, const std::optional<double>& ref) {
  return r && ref && at_most(*r, tolerance_of(*ref, 0.25));
}

double gameplay_average(const GraphicsCalibrationReport& report) {
  const auto* gameplay = find_gameplay_scene(report.scenes);
  return gameplay ? gameplay->averagePresentIntervalMs : kInfinity;
}

// Faster by more than 5 % and 0.02 ms on the gameplay present interval.
bool faster_gameplay_average(const GraphicsCalibrationReport& report, const GraphicsCalibrationReport& reference) {
  double a_r = gameplay_average(report), a_ref = gameplay_average(reference);
  // Both margins must hold. Against a reference of 16 ms, 15 ms is faster (1.05 * 15 = 15.75), but
  // 15.5 ms is not (16.275). A missing gameplay scene arrives as infinity and is refused by
  // isfinite.
  return std::isfinite(a_r) && a_r > 0 && std::isfinite(a_ref) && a_ref - a_r > 0.02 && a_ref > 1.05 * a_r;
}

// 15 % of the reference but at least 0.1: 10 ms asks for a gain of more than 1.5 ms, 0.5 ms for
// more than 0.1 ms.
double clear_margin(double reference_value) {
  double share = 0.15 * reference_value;
  return std::isnan(share) ? 0.1 : std::max(share, 0.1);
}

}  // namespace

// A NaN on one side yields the other value, and only two NaNs yield NaN. std::max would let the
// argument order decide instead.
double pair_maximum(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

double p95_pair(const GraphicsCalibrationSceneReport& s) { return pair_maximum(s.p95FrameMs, s.p95PresentIntervalMs); }
double p99_pair(const GraphicsCalibrationSceneReport& s) { return pair_maximum(s.p99FrameMs, s.p99PresentIntervalMs); }
double max_pair(const GraphicsCalibrationSceneReport& s) { return pair_maximum(s.maxFrameMs, s.maxPresentIntervalMs); }
double average_pair(const GraphicsCalibrationSceneReport& s) {
  return pair_maximum(s.averagePresentIntervalMs, s.averageFrameMs);
}

double suboptimal_ratio(const GraphicsCalibrationSceneReport& s) {
  return ratio(s.suboptimalFrames, s.presentedFrames);
}

double deadline_ratio(const GraphicsCalibrationSceneReport& s) {
  // n frames have n - 1 intervals between them, so 5 misses in 101 frames give 0.05. Without the
  // zero case the unsigned subtraction would wrap to a huge denominator and hide the misses.
  uint64_t intervals = s.presentedFrames == 0 ? 0 : uint64_t{s.presentedFrames} - 1;
  return ratio(s.deadlineMisses, intervals);
}

// Allows 10 % on top of the value, but at least the floor: with a floor of 0.25, 10 becomes 11 and
// 2 becomes 2.25. A NaN value stays NaN, so at_most then fails.
double tolerance_of(double value, double floor) {
  double share = 0.1 * value;
  return value + (std::isnan(share) ? floor : std::max(share, floor));
}

uint64_t metric_bucket(double x, double step) {
  if (std::isnan(x) || std::isinf(x) || x < 0) return kLastBucket;
  // With a step of 0.25, 1.1 gives 4.4 and bucket 4, while 0.125 gives 0.5, which std::round takes
  // away from zero to bucket 1.
  double quotient = step == 0.25 ? x * 4 : x / step;
  double rounded = std::round(quotient);
  // 2^64 is the first double beyond the range; NaN (a zero step) also lands here.
  if (!(rounded < 18446744073709551616.0)) return kLastBucket;
  return static_cast<uint64_t>(rounded);
}

uint64_t scale_key(const GraphicsCalibrationReport& report) { return metric_bucket(report.scaleFactor, 0.001); }

bool same_measurement_conditions(const GraphicsCalibrationReport& candidate, const GraphicsCalibrationReport& baseline,
                                 GraphicsBackend backend, uint32_t sample_count) {
  // The baseline must meet the contract at 1 sample and the candidate at sample_count, so the two
  // may differ in sample count here, unlike in report_within_tolerance.
  if (!report_meets_contract(baseline, backend, 1) || !report_meets_contract(candidate, backend, sample_count))
    return false;
  if (candidate.adapterSelector != baseline.adapterSelector || candidate.adapterKind != baseline.adapterKind)
    return false;
  if (base::fnv1a64_hex(candidate.adapterDetails) != base::fnv1a64_hex(baseline.adapterDetails)) return false;
  return same_conditions(candidate, baseline);
}

bool report_within_tolerance(const GraphicsCalibrationReport& r, const GraphicsCalibrationReport& ref,
                             bool compare_input) {
  if (!same_conditions(r, ref) || r.sampleCount != ref.sampleCount) return false;
  if (r.scenes.empty()) {
    if (!ref.scenes.empty()) return false;
  } else {
    // The reference's scenes set the demand: one that r lacks fails, while extra scenes in r are
    // ignored.
    for (const auto& s : ref.scenes) {
      const auto* matching = scene_named(r, s.name);
      if (!matching || !scene_within_tolerance(*matching, s)) return false;
    }
  }
  if (!compare_input) return true;
  return input_within_tolerance(r.inputToPresentP95Ms, ref.inputToPresentP95Ms) &&
         input_within_tolerance(r.inputToPresentP99Ms, ref.inputToPresentP99Ms);
}

// Each report must both declare the capability and carry both percentiles. clearly_outperforms
// passes the answer on as compare_input, so latency that only one side measured does not fail the
// tolerance check.
bool reports_share_input_latency(const GraphicsCalibrationReport& a, const GraphicsCalibrationReport& b) {
  auto offers = [](const GraphicsCalibrationReport& r) {
    return r.measurementCapabilities.inputLatency && r.inputToPresentP95Ms && r.inputToPresentP99Ms;
  };
  return offers(a) && offers(b);
}

bool clearly_outperforms(const GraphicsCalibrationReport& r, const GraphicsCalibrationReport& ref) {
  if (!report_meets_frame_limits(r) || !report_within_tolerance(r, ref, reports_share_input_latency(r, ref)))
    return false;
  if (faster_gameplay_average(r, ref)) return true;
  const auto* g_r = find_gameplay_scene(r.scenes);
  const auto* g_ref = find_gameplay_scene(ref.scenes);
  double p95_r = g_r ? p95_pair(*g_r) : kInfinity, p99_r = g_r ? p99_pair(*g_r) : kInfinity;
  double p95_ref = g_ref ? p95_pair(*g_ref) : kInfinity, p99_ref = g_ref ? p99_pair(*g_ref) : kInfinity;
  // The second way to win needs both percentiles: with a reference p95 of 10 ms, r must be below
  // 8.5 ms, and p99 must clear its own margin too. A missing gameplay scene on either side makes
  // this false, since infinity minus a finite value does not exceed an infinite margin.
  return p95_ref - p95_r > clear_margin(p95_ref) && p99_ref - p99_r > clear_margin(p99_ref);
}

// Stricter on the way in than clearly_outperforms, as the report must be qualified, and narrower
// in what counts: only the gameplay average can win, not the percentiles.
bool report_has_more_fps_than(const GraphicsCalibrationReport& reference, bool compare_input,
                              const GraphicsCalibrationReport& report) {
  return report_is_qualified(report) && report_within_tolerance(report, reference, compare_input) &&
         faster_gameplay_average(report, reference);
}

}  // namespace norva::launcher
