/*
 * Names, reads and clears the report files of calibration runs. A file name is built from backend,
 * shortened selector and sample count, and reading a file back tests it in steps from opening to
 * contract, where the first failing step decides the kind returned. report_outcome_word turns that
 * kind into the outcome word for an attempt. Because shortening can give two selectors the same
 * name, the reader compares the full selector stored inside the report. Clearing goes by file
 * names and does not read the reports.
 */
#include "launcher/src/graphics/records/calibration_report_file.h"

#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

bool is_name_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Needs both a known ending and a backend prefix: "dx12-x-aa1.json" matches, "notes.json" does
// not. What lies between the two is not looked at.
bool is_worker_report_name(std::string_view name) {
  if (!name.ends_with(".json") && !name.ends_with(".bak") && !name.ends_with(".tmp")) return false;
  for (GraphicsBackend b = 0; b < kBackendCount; ++b) {
    std::string prefix = std::string(backend_name(b)) + "-";
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// Separators and dots become "_", so a selector cannot add a folder level or an extension to the
// path. The mapping loses information: "a.b" and "a/b" both give "a_b".
std::string report_file_selector(std::string_view selector) {
  std::string out;
  size_t chars = 0;
  for (size_t k = 0; k < selector.size() && chars < kReportFileSelectorChars; ++chars) {
    const auto c = static_cast<unsigned char>(selector[k]);
    out += is_name_safe(c) ? static_cast<char>(c) : '_';
    // A UTF-8 character counts once: skip its continuation bytes.
    ++k;
    // The two bytes of "é" give one "_" and use up one character of the limit, so "é1" becomes
    // "_1" with a count of two.
    if (c >= 0x80) {
      while (k < selector.size() && (static_cast<unsigned char>(selector[k]) & 0xC0) == 0x80) ++k;
    }
  }
  return out;
}

std::filesystem::path calibration_report_path(const std::filesystem::path& data_folder, GraphicsBackend backend,
                                              std::string_view selector, uint32_t sample_count) {
  return data_folder / kCalibrationReportsFolder /
         (std::string(backend_name(backend)) + "-" + report_file_selector(selector) + "-aa" +
          std::to_string(sample_count) + ".json");
}

std::string_view report_outcome_word(ReportReadKind kind) {
  switch (kind) {
    case ReportReadKind::read_failure:
      return kOutcomeInvalidReportRead;
    case ReportReadKind::too_large:
      return kOutcomeInvalidReportBytes;
    case ReportReadKind::not_a_report:
      return kOutcomeInvalidReportJson;
    case ReportReadKind::details_too_long:
      return kOutcomeInvalidReportAdapterDetails;
    case ReportReadKind::wrong_identity:
      return kOutcomeInvalidReportIdentity;
    case ReportReadKind::contract_broken:
      return kOutcomeInvalidReportContract;
    case ReportReadKind::report:
    case ReportReadKind::no_report:
      // Neither kind is a bad report, so there is no word for them; callers must handle both
      // before using the result as an outcome.
      return "";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn about a kind that was added and not handled.
  return "";
}

ReportReading read_calibration_report_file(const std::filesystem::path& path, GraphicsBackend backend,
                                           std::string_view selector, uint32_t sample_count) {
  auto file = platform::File::open(path, {});
  if (!file) {
    // A missing file is an ordinary answer, kept apart from a file that exists but cannot be
    // opened.
    if (file.error().os_kind() == base::OsErrorKind::not_found) return {ReportReadKind::no_report, {}};
    return {ReportReadKind::read_failure, {}};
  }
  // One byte over the cap tells an oversized file without reading the rest of it.
  auto text = file->read_up_to(kMaxCalibrationReportBytes + 1);
  if (!text) return {ReportReadKind::read_failure, {}};
  // A text of exactly the cap passes; the extra byte asked for above is what makes this test
  // possible.
  if (text->size() > kMaxCalibrationReportBytes) return {ReportReadKind::too_large, {}};
  auto report = parse_calibration_report(*text);
  if (!report) return {ReportReadKind::not_a_report, {}};
  if (report->adapterDetails.size() > kMaxAdapterDetailsBytes) return {ReportReadKind::details_too_long, {}};
  // Compares with the selector as given, not its shortened form, so a report of another adapter
  // that shares the file name is refused.
  if (report->backend != backend_name(backend) || report->adapterSelector != selector ||
      report->sampleCount != sample_count) {
    return {ReportReadKind::wrong_identity, {}};
  }
  if (!report_meets_contract(*report, backend, sample_count)) return {ReportReadKind::contract_broken, {}};
  return {ReportReadKind::report, std::move(*report)};
}

// Removes the worker's files one by one, unlike clear_graphics_calibration, which removes the
// whole tree. Failures are ignored, so a file that cannot be removed stays and keeps the folder in
// place.
void clear_calibration_reports(const std::filesystem::path& data_folder) {
  const auto folder = data_folder / kCalibrationReportsFolder;
  // A link in place of the folder is not ours to empty.
  auto status = platform::symlink_status(folder);
  if (!status || !status->is_plain_directory()) return;
  auto entries = platform::list_directory(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    // A subfolder is skipped even when its name looks like a report.
    if (!entry.status.is_regular_file()) continue;
    if (is_worker_report_name(platform::path_to_utf8(entry.name))) (void)platform::remove_file(folder / entry.name);
  }
  // Fails, and is ignored, while anything else stays in the folder.
  (void)platform::remove_directory(folder);
}

}  // namespace norva::launcher
