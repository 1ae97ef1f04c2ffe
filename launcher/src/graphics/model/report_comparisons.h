// Comparisons of two calibration reports: the derived values the ranking
// shares, equal measurement conditions, the tolerance test and the two
// "better than" predicates.
#pragma once

#include <cstdint>

#include "launcher/src/graphics/model/calibration_report.h"
#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

inline constexpr uint64_t kLastBucket = UINT64_MAX;

// The larger of two reals; a NaN operand yields the other one.
double pair_maximum(double a, double b);
double p95_pair(const GraphicsCalibrationSceneReport& scene);
double p99_pair(const GraphicsCalibrationSceneReport& scene);
double max_pair(const GraphicsCalibrationSceneReport& scene);
// averagePresentIntervalMs against averageFrameMs.
double average_pair(const GraphicsCalibrationSceneReport& scene);
double suboptimal_ratio(const GraphicsCalibrationSceneReport& scene);
double deadline_ratio(const GraphicsCalibrationSceneReport& scene);
// v + max(0.1 v, floor), the floor standing in when 0.1 v is NaN.
double tolerance_of(double value, double floor);

// The nearest integer to x / step (x * 4 for the step 0.25), halves away
// from zero; NaN, infinite, negative and beyond-range values take the last
// bucket. The quotient is a double, as the examples of the buckets expect.
uint64_t metric_bucket(double x, double step);
// Scale factors compared to a thousandth.
uint64_t scale_key(const GraphicsCalibrationReport& report);

// An antialiased run and the 1x run of the same adapter were measured alike.
bool same_measurement_conditions(const GraphicsCalibrationReport& candidate, const GraphicsCalibrationReport& baseline,
                                 GraphicsBackend backend, uint32_t sample_count);
// The report is nowhere worse than the reference beyond the tolerances.
bool report_within_tolerance(const GraphicsCalibrationReport& report, const GraphicsCalibrationReport& reference,
                             bool compare_input);
// Both reports offer input latency: the capability and both percentiles.
bool reports_share_input_latency(const GraphicsCalibrationReport& a, const GraphicsCalibrationReport& b);
bool clearly_outperforms(const GraphicsCalibrationReport& report, const GraphicsCalibrationReport& reference);
// The reference comes first here.
bool report_has_more_fps_than(const GraphicsCalibrationReport& reference, bool compare_input,
                              const GraphicsCalibrationReport& report);

}  // namespace norva::launcher
