// One calibration run as the journal keeps it, the outcome words the
// calibration stores, and the rules a journal's attempt lists must keep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/calibration_report.h"

namespace norva::launcher {

inline constexpr std::string_view kOutcomeConfirmed = "confirmed";
inline constexpr std::string_view kOutcomeRejected = "rejected";
inline constexpr std::string_view kOutcomeTimeout = "timeout";
// Followed by the worker's exit code as a signed decimal number.
inline constexpr std::string_view kOutcomeExitPrefix = "exit-";
inline constexpr std::string_view kOutcomeInvalidReportRead = "invalid-report-read";
inline constexpr std::string_view kOutcomeInvalidReportBytes = "invalid-report-bytes";
inline constexpr std::string_view kOutcomeInvalidReportJson = "invalid-report-json";
inline constexpr std::string_view kOutcomeInvalidReportAdapterDetails = "invalid-report-adapter-details";
inline constexpr std::string_view kOutcomeInvalidReportIdentity = "invalid-report-identity";
inline constexpr std::string_view kOutcomeInvalidReportContract = "invalid-report-contract";
inline constexpr std::string_view kOutcomeSupervisionError = "supervision-error";
inline constexpr std::string_view kOutcomeDeferred = "deferred";
inline constexpr std::string_view kOutcomeSpawnError = "spawn-error";
inline constexpr std::string_view kOutcomeInterrupted = "interrupted";
inline constexpr std::string_view kOutcomeRobustWindow = "robust-window";

struct GraphicsCalibrationAttemptRecord {
  std::string backend;
  std::string adapterSelector;
  std::string adapterKind;
  uint32_t sampleCount = 0;
  std::string outcome;
  // Held in memory only: read when a journal carries one, never written.
  std::optional<GraphicsCalibrationReport> report;
  friend bool operator==(const GraphicsCalibrationAttemptRecord&, const GraphicsCalibrationAttemptRecord&) = default;
};
NORVA_RECORD(GraphicsCalibrationAttemptRecord, backend, adapterSelector, adapterKind, sampleCount, outcome, report);
NORVA_RECORD_DEFAULTED(GraphicsCalibrationAttemptRecord, report);
NORVA_RECORD_READ_ONLY(GraphicsCalibrationAttemptRecord, report);

// The journal's `attempts` or `aaAttempts` value: a JSON array of attempts.
base::Result<std::vector<GraphicsCalibrationAttemptRecord>> parse_calibration_attempt(std::string_view text);

// Appends `"key":[...]` to the journal object being written in `out` (a ","
// first unless the object is still empty); reports are left out.
void write_journal_attempts(std::string& out, std::string_view key,
                            std::span<const GraphicsCalibrationAttemptRecord> attempts);

// Known backend, selector form, known kind, sample count 1, outcome of at most 32 bytes.
bool baseline_attempts_are_valid(std::span<const GraphicsCalibrationAttemptRecord> attempts);
// The same with sample count 2 or 4.
bool aa_attempts_are_valid(std::span<const GraphicsCalibrationAttemptRecord> attempts);

}  // namespace norva::launcher
