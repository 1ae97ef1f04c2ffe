// The spool: one JSON file per recorded event in the diagnostics directory,
// kept until the upload thread has delivered it or it has gone stale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "diagnostics/src/lib/event.h"
#include "platform/file.h"

namespace norva::diagnostics {

// Spool files examined per scan (and as many of our temporary files); other names do not count.
inline constexpr std::size_t kMaxScannedSpoolFiles = 1024;
// At this many valid spool files one is evicted before a new one is written.
inline constexpr std::size_t kSpoolEvictionThreshold = 256;
// The window of accepted event times around now.
inline constexpr uint64_t kMaxEventLeadMs = 300'000;
inline constexpr uint64_t kMaxEventAgeMs = 604'800'000;

// The launcher's own events live in this folder inside the diagnostics folder. The client is given
// the diagnostics folder and may leave any number of files there (its own events included, which
// the upload pass sends too); in a folder of their own, bounding the launcher's events never means
// listing the client's files.
inline constexpr std::string_view kLauncherSpoolFolderName = "launcher";

// "evt_" and 32 lowercase hexadecimal digits.
bool is_event_id(std::string_view text);
// "<event id>.json": the only names the spool scans count, read or delete.
bool is_spool_file_name(const std::filesystem::path& name);
// Whether an event time lies inside the window around `now_ms`.
bool event_time_in_window(uint64_t occurred_at_ms, uint64_t now_ms);

// Writes the event durably under "<eventId>.json" after cleaning and bounding
// the directory. An event that cannot fit the size cap even compacted, or
// whose id is malformed, is dropped with success. Fails with the error of the
// step that failed (directory creation, temporary file, write, flush, move).
base::Result<void> spool_event(const std::filesystem::path& directory, const Event& event,
                               bool create_missing_directory);

// The folder of the launcher's own events in `diagnostics_directory`.
std::filesystem::path launcher_spool_directory(const std::filesystem::path& diagnostics_directory);

// spool_event into the launcher's own folder of `diagnostics_directory`. Without
// `create_missing_directory` the diagnostics folder must exist; the launcher's folder inside it is
// still made when missing, in place of whatever else stands at its name (never followed). When it
// cannot be made, one line says so on the error stream and the event goes to the diagnostics
// folder itself.
base::Result<void> spool_launcher_event(const std::filesystem::path& diagnostics_directory, const Event& event,
                                        bool create_missing_directory);

// Reads at most one byte past the cap into `buffer` and closes the file; true
// only when the read worked and the content fits the cap.
bool read_spool_file_bounded(platform::File file, std::string& buffer);

}  // namespace norva::diagnostics
