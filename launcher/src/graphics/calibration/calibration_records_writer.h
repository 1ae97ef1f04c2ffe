// The records a calibration leaves: the qualified profile evidence, the
// process's fresh baseline set, the selection audit, the setup marker, the
// saved automatic choice, the renderer notice and summary, and the clean-up
// of the journal and the worker files.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/src/graphics/calibration/calibration_audit.h"
#include "launcher/src/graphics/calibration/calibration_decision.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/calibration_history_entry.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

// Each followed by the error's top message and a line feed.
inline constexpr std::string_view kSavedChoiceFailed = "nao foi possivel guardar a decisao automatica: ";
inline constexpr std::string_view kSummaryFailed = "graphics comparison summary unavailable: ";

std::vector<GraphicsCalibratedProfileEvidence> calibration_profile_evidence(
    const CalibrationChoice& choice, const CalibrationDecision& decision,
    const std::optional<GraphicsCalibrationHistoryEntry>& history);

// Empties `fresh_baseline_profiles`, then adds the baseline-eligible profiles
// that a run of this calibration (`fresh`) measured and qualified.
void refill_fresh_baseline_profiles(std::span<const GraphicsCalibratedProfileEvidence> evidence,
                                    std::span<const GraphicsCalibrationAttemptRecord> fresh, std::string_view build_id);

GraphicsSetupMarker calibration_setup_marker(const CalibrationChoice& choice, const CalibrationDecision& decision,
                                             std::vector<GraphicsCalibratedProfileEvidence> evidence,
                                             GraphicsSelectionAudit audit,
                                             std::span<const GraphicsCalibrationAttemptRecord> fresh,
                                             std::string_view build_id);

struct CalibrationRecords {
  const CalibrationChoice* choice = nullptr;
  const CalibrationDecision* decision = nullptr;
  const GraphicsSetupMarker* marker = nullptr;  // carries the audit
  std::span<const GraphicsCalibrationAttemptRecord> aaAttempts;
  bool preferredEngine = false;  // the player asked for an engine
};

// Writes and cleans up in order. Only the audit, the marker and the notice
// removal end it with their error; the saved choice and the summary print
// theirs and go on; the rest ignores failures.
base::Result<void> write_calibration_record_files(const std::filesystem::path& data_folder, std::string_view build_id,
                                                  const CalibrationRecords& records);

// The end of a calibration as a whole: the evidence, the fresh baseline set,
// the audit with its events, then the writes of `write_calibration_record_files`.
struct CalibrationEnd {
  const CalibrationChoice* choice = nullptr;
  const CalibrationDecision* decision = nullptr;
  std::span<const GraphicsCalibrationAttemptRecord> fresh;  // baseline attempts of this calibration
  std::span<const GraphicsCalibrationAttemptRecord> aaAttempts;
  std::optional<GraphicsCalibrationHistoryEntry> history;
  bool preferredEngine = false;
};

base::Result<void> record_calibration_end(const std::filesystem::path& data_folder, std::string_view build_id,
                                          const CalibrationEnd& end);

}  // namespace norva::launcher
