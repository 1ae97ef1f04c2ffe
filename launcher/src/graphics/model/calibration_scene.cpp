/*
 * Finds the gameplay scene by linear search; the result points into the caller's storage and must
 * not outlive it.
 */
#include "launcher/src/graphics/model/calibration_scene.h"

namespace norva::launcher {

const GraphicsCalibrationSceneReport* find_gameplay_scene(std::span<const GraphicsCalibrationSceneReport> scenes) {
  for (const auto& scene : scenes) {
    if (scene.name == kSceneGameplay) return &scene;
  }
  return nullptr;
}

}  // namespace norva::launcher
