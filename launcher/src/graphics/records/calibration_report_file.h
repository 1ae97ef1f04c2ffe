// The report a measurement worker writes, "<backend>-<selector>-aa<n>.json" in
// the calibration reports folder: its name, how a run reads it back, and the
// clearing of the folder's worker reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/src/graphics/model/calibration_report.h"
#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxCalibrationReportBytes = 32'768;
inline constexpr size_t kReportFileSelectorChars = 120;

// The first 120 characters of the selector, each kept when an ASCII letter, a
// digit or "-" and "_" otherwise (a multi-byte character is one "_").
std::string report_file_selector(std::string_view selector);
std::filesystem::path calibration_report_path(const std::filesystem::path& data_folder, GraphicsBackend backend,
                                              std::string_view selector, uint32_t sample_count);

enum class ReportReadKind {
  report,
  no_report,  // not there yet
  read_failure,
  too_large,
  not_a_report,
  details_too_long,
  wrong_identity,
  contract_broken,
};

struct ReportReading {
  ReportReadKind kind = ReportReadKind::no_report;
  std::optional<GraphicsCalibrationReport> report;  // only for ReportReadKind::report
};

// The outcome word a run records for a failure kind; "" for a report or none yet.
std::string_view report_outcome_word(ReportReadKind kind);

ReportReading read_calibration_report_file(const std::filesystem::path& path, GraphicsBackend backend,
                                           std::string_view selector, uint32_t sample_count);

// Deletes the worker reports of the folder "graphics-calibration" (regular
// files "<backend>-....json", ".bak" or ".tmp"), then the folder when empty;
// every failure ignored.
void clear_calibration_reports(const std::filesystem::path& data_folder);

}  // namespace norva::launcher
