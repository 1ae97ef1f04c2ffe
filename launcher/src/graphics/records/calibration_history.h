// The calibration history, "graphics-calibration-history.json": the last
// confidently confirmed hardware profile and the count of confirmed boots that
// passed the history gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/calibration_history_entry.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxCalibrationHistoryBytes = 262'144;

struct GraphicsCalibrationHistory {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  uint64_t runSequence = 0;
  std::optional<GraphicsCalibrationHistoryEntry> lastConfidentProfile;
  friend bool operator==(const GraphicsCalibrationHistory&, const GraphicsCalibrationHistory&) = default;
};
NORVA_RECORD(GraphicsCalibrationHistory, schemaVersion, calibrationVersion, runSequence, lastConfidentProfile);
NORVA_RECORD_DEFAULTED(GraphicsCalibrationHistory, runSequence, lastConfidentProfile);
NORVA_RECORD_OMIT_EMPTY(GraphicsCalibrationHistory, lastConfidentProfile);

// Schema 2, calibration 11, run sequence 0, no last confident profile.
GraphicsCalibrationHistory default_calibration_history();

std::optional<GraphicsCalibrationHistory> read_calibration_history_file(const std::filesystem::path& path);
// The versions and, when present, every check of the entry.
bool is_usable_calibration_history(const GraphicsCalibrationHistory& history);
// The usable history of the folder (the backup only when the file gives none),
// else the default history.
GraphicsCalibrationHistory read_calibration_history(const std::filesystem::path& data_folder);
base::Result<void> write_calibration_history(const std::filesystem::path& path,
                                             const GraphicsCalibrationHistory& history);

}  // namespace norva::launcher
