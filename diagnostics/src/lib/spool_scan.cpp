#include "diagnostics/src/lib/spool_scan.h"

#include <optional>
#include <string>
#include <utility>

#include "base/time/clock.h"
#include "diagnostics/src/lib/files.h"
#include "diagnostics/src/lib/spool.h"
#include "platform/directory_reader.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::diagnostics {
namespace {

// Every name the scan looks at begins so.
constexpr std::string_view kEventFileNamePrefix = "evt_";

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
bool is_stale_temp_file(const platform::FileStatus& status, uint64_t now_ms) {
  if (status.kind != platform::FileKind::file) return false;
  uint64_t written_ms = base::unix_ms_from_100ns(status.last_write_unix_100ns);
  return now_ms > written_ms && now_ms - written_ms > kMaxEventAgeMs;
}

// The listing's size is checked first, so an oversized file is never read.
bool read_plain_file(const std::filesystem::path& path, const platform::FileStatus& status, std::string& buffer) {
  if (status.kind != platform::FileKind::file || status.size > kMaxEventBytes) return false;
  auto file = open_file_for_reading(path);
  return file && read_spool_file_bounded(std::move(*file), buffer);
}

}  // namespace

bool is_spool_file_name(const std::filesystem::path& name) {
  return has_event_name(platform::path_to_utf8(name), "json");
}

void scan_spool_files(const std::filesystem::path& directory, uint64_t now_ms, const SpoolFileVisitor& keep) {
  // The folder is the client's too and may hold any number of foreign entries, in any place of
  // the listing (Windows lists in name order). The listing is read to its end, names only: a
  // foreign name costs no call of its own and uses up nothing, so it can never hide our files
  // from the count, the eviction and the expiry. Our own names are examined up to
  // kMaxScannedSpoolFiles spool files, and as many temporary files, counted apart so that
  // neither kind can crowd out the other.
  auto reader = platform::DirectoryReader::open(directory, kEventFileNamePrefix);
  if (!reader) return;
  std::string buffer;
  std::size_t examined_files = 0, examined_temporaries = 0;
  while (examined_files < kMaxScannedSpoolFiles || examined_temporaries < kMaxScannedSpoolFiles) {
    auto entry = reader->next();
    if (!entry || !*entry) return;
    std::string name = platform::path_to_utf8((*entry)->name);
    bool temporary = has_event_name(name, "tmp");
    if (!temporary && !has_event_name(name, "json")) continue;
    std::size_t& examined = temporary ? examined_temporaries : examined_files;
    if (examined == kMaxScannedSpoolFiles) continue;
    // An entry the system cannot examine is skipped as a listing error: it is not counted.
    auto status = reader->status(**entry);
    if (!status) continue;
    ++examined;
    std::filesystem::path path = directory / (*entry)->name;
    if (temporary) {
      if (is_stale_temp_file(*status, now_ms)) (void)platform::remove_file(path);
      continue;
    }
    bool stays = read_plain_file(path, *status, buffer) && keep(ScannedSpoolFile{path, split_name(name).stem, buffer});
    if (!stays) (void)platform::remove_file(path);
  }
}

bool spool_event_fits(const ScannedSpoolFile& file, std::string_view event_id, uint64_t occurred_at_ms,
                      uint64_t now_ms) {
  return event_time_in_window(occurred_at_ms, now_ms) && event_id == file.stem;
}

}  // namespace norva::diagnostics
