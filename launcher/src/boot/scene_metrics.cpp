/*
 * Finds one scene of a calibration report by name and returns a single timing from it. The public
 * functions differ only in the reader they pass to a shared helper, which does the lookup and
 * supplies the fallback.
 */
#include "launcher/src/boot/scene_metrics.h"

#include <cmath>
#include <limits>

namespace norva::launcher {

namespace {

// The result points into the caller's span and is valid only as long as that storage.
const GraphicsCalibrationSceneReport* gameplay(std::span<const GraphicsCalibrationSceneReport> scenes) {
  for (const auto& scene : scenes) {
    if (scene.name == "gameplay") return &scene;
  }
  return nullptr;
}

template <class Read>
double read_gameplay(std::span<const GraphicsCalibrationSceneReport> scenes, Read read) {
  const auto* scene = gameplay(scenes);
  return scene ? read(*scene) : std::numeric_limits<double>::infinity();
}

}  // namespace

double gameplay_average_frame_ms(std::span<const GraphicsCalibrationSceneReport> scenes) {
  return read_gameplay(scenes, [](const auto& s) { return s.averageFrameMs; });
}

double gameplay_p95_frame_ms(std::span<const GraphicsCalibrationSceneReport> scenes) {
  return read_gameplay(scenes, [](const auto& s) { return s.p95FrameMs; });
}

double gameplay_average_present_interval_ms(std::span<const GraphicsCalibrationSceneReport> scenes) {
  return read_gameplay(scenes, [](const auto& s) { return s.averagePresentIntervalMs; });
}

// For example, 16.7 and NaN give 16.7; only two NaNs give NaN.
double gameplay_worst_p95_ms(std::span<const GraphicsCalibrationSceneReport> scenes) {
  // std::fmax follows IEEE maxNum: one NaN gives the other value.
  return read_gameplay(scenes, [](const auto& s) { return std::fmax(s.p95FrameMs, s.p95PresentIntervalMs); });
}

}  // namespace norva::launcher
