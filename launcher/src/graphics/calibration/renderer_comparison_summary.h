// The comparison of manually selectable engines left for the client after a
// calibration, "graphics-renderer-summary.json".
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/records/renderer_summary.h"

namespace norva::launcher {

// The engines of the given attempts with their peers and strengths; the
// marker decides which attempt stands for each engine.
Results renderer_comparison_results(const GraphicsSetupMarker& marker, std::string_view build_id,
                                    std::span<const GraphicsCalibrationAttemptRecord> attempts);

// Deletes the old summary first; writes a new one only under a setup marker of this build.
base::Result<void> write_renderer_comparison_summary(const std::filesystem::path& data_folder,
                                                     std::string_view build_id,
                                                     std::span<const GraphicsCalibrationAttemptRecord> attempts);

}  // namespace norva::launcher
