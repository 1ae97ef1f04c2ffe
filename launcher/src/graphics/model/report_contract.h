// The contract a worker's calibration report must keep before the launcher
// uses it, and the scene checks it is built from.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "launcher/src/graphics/model/calibration_report.h"
#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

inline constexpr uint32_t kReportSchemaVersion = 2;
inline constexpr uint32_t kCalibrationVersion = 11;
inline constexpr uint32_t kWorkloadSuiteVersion = 3;
inline constexpr size_t kMaxFailureDetailBytes = 512;
inline constexpr size_t kMaxAdapterLabelBytes = 256;
inline constexpr size_t kMaxAdapterDetailsBytes = 1024;
inline constexpr uint64_t kMaxReportElapsedMs = 180000;
inline constexpr uint64_t kMaxSceneElapsedMs = 60000;

// The report keeps its contract for the run's backend and sample count.
bool report_meets_contract(const GraphicsCalibrationReport& report, GraphicsBackend expected_backend,
                           uint32_t expected_sample_count);

// At most 512 bytes and no character below U+0020 or from U+007F to U+009F.
bool is_safe_report_text(std::string_view text);

bool is_valid_scene_report(const GraphicsCalibrationSceneReport& scene);
// The weaker test of a failed report's scenes: known name, confidence in
// [0, 1], timings finite and not negative.
bool scenes_pass_basic_check(std::span<const GraphicsCalibrationSceneReport> scenes);
// Every scene valid and no name twice; `names` collects the names seen.
bool scenes_valid_and_unique(std::span<const GraphicsCalibrationSceneReport> scenes, std::set<std::string>& names);
bool scenes_include_required_names(const std::set<std::string>& names);
// Some required scene name occurs other than exactly once.
bool scene_name_not_exactly_once(std::span<const GraphicsCalibrationSceneReport> scenes);

}  // namespace norva::launcher
