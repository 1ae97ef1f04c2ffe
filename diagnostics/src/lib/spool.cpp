#include "diagnostics/src/lib/spool.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/files/file_io.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/compaction.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/lib/spool_scan.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/standard_output.h"

namespace norva::diagnostics {
namespace {

struct SpoolEntry {
  std::filesystem::path path;
  uint64_t occurredAtMs = 0;
  bool performance = false;
};

// Deletes invalid and stale files on the way; a directory that cannot be
// listed gives nothing.
std::vector<SpoolEntry> scan_spool(const std::filesystem::path& directory, uint64_t now_ms) {
  std::vector<SpoolEntry> entries;
  scan_spool_files(directory, now_ms, [&](const ScannedSpoolFile& file) {
    auto metadata = read_event_metadata(file.bytes);
    if (!metadata || !spool_event_fits(file, metadata->eventId, metadata->occurredAtMs, now_ms)) return false;
    entries.push_back({file.path, metadata->occurredAtMs, metadata->kind == "performance"});
    return true;
  });
  return entries;
}

// Makes room for one more file: the oldest "performance" event goes first,
// else the oldest of all.
void evict_one_if_full(std::vector<SpoolEntry> entries) {
  if (entries.size() < kSpoolEvictionThreshold) return;
  std::ranges::stable_sort(entries, {}, &SpoolEntry::occurredAtMs);
  auto victim = std::ranges::find_if(entries, &SpoolEntry::performance);
  if (victim == entries.end()) victim = entries.begin();
  (void)platform::remove_file(victim->path);
}

// A spool file appears only through the final move, so readers never see a
// partial one. A failed write leaves its ".tmp" behind for the next write of
// the same id (or the scan) to deal with. Both names are cleared first, never
// followed: the client writes in the diagnostics folder.
base::Result<void> write_spool_file(const std::filesystem::path& directory, std::string_view event_id,
                                    std::string_view bytes) {
  std::filesystem::path temporary = directory / platform::path_from_utf8(std::string(event_id) + ".tmp");
  std::filesystem::path final_path = directory / platform::path_from_utf8(std::string(event_id) + ".json");
  if (auto written = base::write_fresh_file(temporary, bytes); !written) return written;
  return base::move_into_place(temporary, final_path);
}

}  // namespace

bool is_event_id(std::string_view text) { return is_prefixed_id(text, "evt"); }

bool event_time_in_window(uint64_t occurred_at_ms, uint64_t now_ms) {
  if (occurred_at_ms > now_ms) return occurred_at_ms - now_ms <= kMaxEventLeadMs;
  return now_ms - occurred_at_ms <= kMaxEventAgeMs;
}

bool read_spool_file_bounded(platform::File file, std::string& buffer) {
  buffer.resize(kMaxEventBytes + 1);
  std::size_t total = 0;
  while (total < buffer.size()) {
    auto got = file.read(std::as_writable_bytes(std::span(buffer).subspan(total)));
    if (!got) {
      buffer.clear();
      return false;
    }
    if (*got == 0) break;
    total += *got;
  }
  buffer.resize(total);
  return total <= kMaxEventBytes;
}

base::Result<void> spool_event(const std::filesystem::path& directory, const Event& event,
                               bool create_missing_directory) {
  std::string form = write_event_json(event);
  if (form.size() > kMaxEventBytes) {
    std::optional<Event> compacted = compact_event(event);
    if (!compacted) return {};
    form = write_event_json(*compacted);
    if (form.size() > kMaxEventBytes) return {};
  }
  if (!is_event_id(event.eventId)) return {};
  if (create_missing_directory) {
    // The client writes here too: a link, junction or file at the folder's name is not our folder.
    if (auto created = base::make_own_folder_with_parents(directory); !created) return created;
  }
  evict_one_if_full(scan_spool(directory, base::now_unix_ms()));
  return write_spool_file(directory, event.eventId, form);
}

std::filesystem::path launcher_spool_directory(const std::filesystem::path& diagnostics_directory) {
  return diagnostics_directory / platform::path_from_utf8(std::string(kLauncherSpoolFolderName));
}

base::Result<void> spool_launcher_event(const std::filesystem::path& diagnostics_directory, const Event& event,
                                        bool create_missing_directory) {
  if (create_missing_directory) {
    if (auto created = base::make_own_folder_with_parents(diagnostics_directory); !created) return created;
  }
  // The client may write in the diagnostics folder: whatever stands under our folder's name (a
  // link that would send our writes and the scan's deletions elsewhere, a file) is removed
  // without being followed. Without our folder the event still goes to the diagnostics folder
  // itself, as before that folder existed, and not without a word.
  std::filesystem::path own = launcher_spool_directory(diagnostics_directory);
  auto made = base::make_own_folder(own);
  if (made) return spool_event(own, event, false);
  // No diagnostics folder at all: nothing is written and nothing is said.
  if (!platform::symlink_status(diagnostics_directory)) return made;
  (void)platform::write_standard_error(
      "nao foi possivel preparar a pasta de eventos do launcher: " + made.error().to_string() + "\n");
  return spool_event(diagnostics_directory, event, false);
}

}  // namespace norva::diagnostics
