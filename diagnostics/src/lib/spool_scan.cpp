#include "diagnostics/src/lib/spool_scan.h"

#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "diagnostics/src/lib/files.h"
#include "diagnostics/src/lib/spool.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::diagnostics {
namespace {

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

NameParts split_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool has_event_name(std::string_view name, std::string_view extension) {
  NameParts parts = split_name(name);
  return parts.extension == extension && is_event_id(parts.stem);
}

// A ".tmp" of our own that a failed write left behind long ago; a write in
// progress always has a fresh one.
bool is_stale_temp_file(const platform::DirEntry& entry, std::string_view name, uint64_t now_ms) {
  if (entry.status.kind != platform::FileKind::file || !has_event_name(name, "tmp")) return false;
  uint64_t written_ms = base::unix_ms_from_100ns(entry.status.last_write_unix_100ns);
  return now_ms > written_ms && now_ms - written_ms > kMaxEventAgeMs;
}

// The listing's size is checked first, so an oversized file is never read.
bool read_plain_file(const std::filesystem::path& path, const platform::DirEntry& entry, std::string& buffer) {
  if (entry.status.kind != platform::FileKind::file || entry.status.size > kMaxEventBytes) return false;
  auto file = open_file_for_reading(path);
  return file && read_spool_file_bounded(std::move(*file), buffer);
}

}  // namespace

bool is_spool_file_name(const std::filesystem::path& name) {
  return has_event_name(platform::path_to_utf8(name), "json");
}

void scan_spool_files(const std::filesystem::path& directory, uint64_t now_ms, const SpoolFileVisitor& keep) {
  auto listing = platform::list_directory(directory);
  if (!listing) return;
  std::string buffer;
  std::size_t examined = 0;
  for (const platform::DirEntry& entry : *listing) {
    std::string name = platform::path_to_utf8(entry.name);
    std::filesystem::path path = directory / entry.name;
    if (is_stale_temp_file(entry, name, now_ms)) {
      (void)platform::remove_file(path);
      continue;
    }
    if (!is_spool_file_name(entry.name) || examined == kMaxScannedSpoolFiles) continue;
    ++examined;
    bool stays = read_plain_file(path, entry, buffer) && keep(ScannedSpoolFile{path, split_name(name).stem, buffer});
    if (!stays) (void)platform::remove_file(path);
  }
}

bool spool_event_fits(const ScannedSpoolFile& file, std::string_view event_id, uint64_t occurred_at_ms,
                      uint64_t now_ms) {
  return event_time_in_window(occurred_at_ms, now_ms) && event_id == file.stem;
}

}  // namespace norva::diagnostics
