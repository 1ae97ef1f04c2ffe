// Judgements on one calibration report: confidence, frame limits,
// qualification and the limited-measurement cases.
#pragma once

#include "launcher/src/graphics/model/calibration_report.h"
#include "launcher/src/graphics/model/confidence_level.h"

namespace norva::launcher {

inline constexpr double kBatteryConfidenceCap = 0.8;
inline constexpr uint32_t kMinCleanGameplayBlocks = 2;
inline constexpr uint32_t kMinPresentedFrames = 12;
inline constexpr double kMaxAverageFrameMs = 100.0 / 3.0;  // 33.333333333333336
inline constexpr double kMaxP95FrameMs = 50;
inline constexpr double kMaxP99FrameMs = 100;
inline constexpr double kMaxLongestFrameMs = 250;
inline constexpr double kMaxSuboptimalRatio = 0.1;

// The gameplay scene's confidence (0 without one), capped at 0.8 on battery
// or power saver; NaN stays NaN.
double gameplay_confidence(const GraphicsCalibrationReport& report);
ConfidenceLevel report_confidence_level(const GraphicsCalibrationReport& report);
bool report_meets_frame_limits(const GraphicsCalibrationReport& report);
bool scene_meets_frame_limits(const GraphicsCalibrationSceneReport& scene);
bool report_is_qualified(const GraphicsCalibrationReport& report);
// Not qualified for lack of evidence rather than of performance.
bool report_is_inconclusive(const GraphicsCalibrationReport& report);
// Meets the frame limits, or is a sound run whose measurement was limited.
bool is_eligible_report(const GraphicsCalibrationReport& report);
bool is_incomplete_but_playable_report(const GraphicsCalibrationReport& report);
// A device or renderer failure, missing features or scene elements, a failed
// transition, or a hardware success whose render path failed its check. An
// incomplete run without those shows none; any other failure does.
bool report_has_renderer_defect(const GraphicsCalibrationReport& report);

}  // namespace norva::launcher
