/*
 * Reads, checks and writes the calibration history. A read takes the text and the parse from the
 * record store, then tests the versions and the entry, so the caller gets a history that passed
 * both or the default one, with no error to handle. Writing makes no such test: an unusable
 * history is stored as given and turns into the default on the next read.
 */
#include "launcher/src/graphics/records/calibration_history.h"

#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {
namespace {

constexpr uint32_t kHistorySchemaVersion = 2;

}  // namespace

GraphicsCalibrationHistory default_calibration_history() {
  return {kHistorySchemaVersion, kCalibrationVersion, 0, std::nullopt};
}

std::optional<GraphicsCalibrationHistory> read_calibration_history_file(const std::filesystem::path& path) {
  return read_record_file(path, kMaxCalibrationHistoryBytes, parse_record<GraphicsCalibrationHistory>);
}

bool is_usable_calibration_history(const GraphicsCalibrationHistory& h) {
  // The versions must be equal, not merely recent enough: raising either constant makes the
  // histories already stored read as the default, with run sequence 0.
  if (h.schemaVersion != kHistorySchemaVersion || h.calibrationVersion != kCalibrationVersion) return false;
  return !h.lastConfidentProfile || is_valid_history_entry(*h.lastConfidentProfile);
}

GraphicsCalibrationHistory read_calibration_history(const std::filesystem::path& data_folder) {
  // A main file that parses but fails the checks is dropped whole; its backup is not consulted.
  auto history = read_record_with_backup(data_folder / kCalibrationHistoryFile, kMaxCalibrationHistoryBytes,
                                         parse_record<GraphicsCalibrationHistory>);
  if (history && is_usable_calibration_history(*history)) return *history;
  return default_calibration_history();
}

base::Result<void> write_calibration_history(const std::filesystem::path& path,
                                             const GraphicsCalibrationHistory& history) {
  return write_record_with_backup(path, history);
}

}  // namespace norva::launcher
