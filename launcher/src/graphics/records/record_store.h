// The graphics record files in the graphics data folder: their names, how one
// is read (cap first, then a strict parse), put in place with its temporary and
// backup siblings, and removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

inline constexpr std::string_view kSetupMarkerFile = "graphics-setup.json";
inline constexpr std::string_view kCompatibilityMarkerFile = "graphics-compatibility.json";
inline constexpr std::string_view kCalibrationJournalFile = "graphics-calibration.json";
inline constexpr std::string_view kCalibrationHistoryFile = "graphics-calibration-history.json";
inline constexpr std::string_view kRendererPreferenceFile = "graphics-renderer-preference.json";
inline constexpr std::string_view kFunctionalBindingFile = "graphics-functional-binding.json";
inline constexpr std::string_view kFunctionalProfileFile = "graphics-functional-profile.json";
inline constexpr std::string_view kAutomaticSelectionFile = "graphics-automatic-selection.json";
inline constexpr std::string_view kSelectionAuditFile = "graphics-selection-audit.json";
inline constexpr std::string_view kRendererSummaryFile = "graphics-renderer-summary.json";
inline constexpr std::string_view kRendererNoticeFile = "graphics-renderer-notice.json";
inline constexpr std::string_view kRuntimeReviewFile = "graphics-runtime-review.json";
inline constexpr std::string_view kRecalibrationRequestFile = "graphics-recalibration-request.json";
inline constexpr std::string_view kRendererRequestFile = "graphics-renderer-request.json";
inline constexpr std::string_view kCompatibilityProbeFile = "graphics-compatibility-probe.json";
inline constexpr std::string_view kDeferredResumeFile = "graphics-deferred-resume.json";
inline constexpr std::string_view kCalibrationReportsFolder = "graphics-calibration";

// The extension replaced ("a.json" -> "a.tmp"); a name without one gets it appended.
std::filesystem::path temporary_sibling(const std::filesystem::path& file);
std::filesystem::path backup_sibling(const std::filesystem::path& file);

// The file's whole text when it opens, its size (from the open file) is at most
// `max_bytes` and it reads; none otherwise, nothing reported.
std::optional<std::string> read_record_text(const std::filesystem::path& path, uint64_t max_bytes);

// The record the file holds, read by `parser` (text -> optional record); none
// for any failure. Only blanks may follow the value (the parsers check it).
template <class Parser>
auto read_record_file(const std::filesystem::path& path, uint64_t max_bytes, Parser&& parser)
    -> decltype(parser(std::string_view())) {
  auto text = read_record_text(path, max_bytes);
  if (!text) return std::nullopt;
  return parser(std::string_view(*text));
}

// The file's record, else its backup sibling's; the backup is read only when
// the file itself gives none.
template <class Parser>
auto read_record_with_backup(const std::filesystem::path& path, uint64_t max_bytes, Parser&& parser)
    -> decltype(parser(std::string_view())) {
  if (auto record = read_record_file(path, max_bytes, parser)) return record;
  return read_record_file(backup_sibling(path), max_bytes, parser);
}

// The strict parser of a declared record.
template <class T>
std::optional<T> parse_record(std::string_view text) {
  auto record = json::read_record<T>(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Creates the missing folders, then moves a complete, flushed temporary
// sibling over the target in one step, and puts the same bytes over the backup
// sibling the same way (a failure there is ignored). A failure keeps the old
// target; a link at any of the three names is replaced, never written through,
// and a folder there is removed.
base::Result<void> replace_file_with_backup(const std::filesystem::path& path, std::string_view bytes);
// The same without folders and without a backup copy.
base::Result<void> replace_file_without_backup(const std::filesystem::path& path, std::string_view bytes);

// A declared record, serialized checked, then replaced with backup.
template <class T>
base::Result<void> write_record_with_backup(const std::filesystem::path& path, const T& record) {
  auto text = json::to_json_checked(record);
  if (!text) return std::unexpected(std::move(text.error()));
  return replace_file_with_backup(path, *text);
}

// Any value, object members in byte order of their keys.
base::Result<void> write_json_value_file(const std::filesystem::path& path, const json::Value& value);
base::Result<void> write_setup_marker(const std::filesystem::path& path, const GraphicsSetupMarker& marker);

// Deletes what stands at the name (a link as a link, a folder with its content); not found is
// success, any other failure is returned.
base::Result<void> remove_file_if_present(const std::filesystem::path& path);
// The file, its backup, its temporary sibling; not found is success, the first
// other failure stops and is returned.
base::Result<void> remove_record_files(const std::filesystem::path& path);
// The file, its temporary sibling, its backup; every failure ignored.
void remove_file_with_siblings(const std::filesystem::path& path);
// "graphics-compatibility.json" only; every failure ignored.
void remove_compatibility_marker(const std::filesystem::path& data_folder);

// "<text>: <error>" and a line feed on the standard error stream.
void print_record_error(std::string_view text, const base::Error& error);

}  // namespace norva::launcher
