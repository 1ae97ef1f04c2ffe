// Read-outs of a calibration report's "gameplay" scene, and two error contexts of the start-up.
#pragma once

#include <span>

#include "base/error.h"
#include "launcher/src/graphics/model/calibration_scene.h"

namespace norva::launcher {

// Of the first scene named exactly "gameplay"; positive infinity when there is none.
double gameplay_average_frame_ms(std::span<const GraphicsCalibrationSceneReport> scenes);
double gameplay_p95_frame_ms(std::span<const GraphicsCalibrationSceneReport> scenes);
double gameplay_average_present_interval_ms(std::span<const GraphicsCalibrationSceneReport> scenes);
// The larger of the two p95 values; a value that is not a number gives way to the other.
double gameplay_worst_p95_ms(std::span<const GraphicsCalibrationSceneReport> scenes);

template <class T>
base::Result<T> http_client_error_context(base::Result<T> result) {
  return base::with_context(std::move(result), "nao foi possivel iniciar HTTP seguro");
}

template <class T>
base::Result<T> launcher_lock_error_context(base::Result<T> result) {
  return base::with_context(std::move(result), "nao foi possivel abrir o lock do launcher");
}

}  // namespace norva::launcher
