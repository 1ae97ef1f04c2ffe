// The one scan of the spool directory, shared by the spool writer (to bound
// the directory) and the upload pass (to find what to send).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace norva::diagnostics {

// A spool file that passed the checks made before parsing.
struct ScannedSpoolFile {
  const std::filesystem::path& path;
  std::string_view stem;   // the event id its name promises
  std::string_view bytes;  // the whole content, at most kMaxEventBytes
};

// Returns whether the file stays; a file that does not is deleted.
using SpoolFileVisitor = std::function<bool(const ScannedSpoolFile&)>;

// Reads the whole listing, names only, and examines at most kMaxScannedSpoolFiles entries with a
// spool-file name and as many with our temporary name, in listing order (an entry that cannot
// be examined is skipped uncounted); other names cost nothing further and count for nothing. Our
// own stale ".tmp" leftovers are deleted; a spool file that is not a plain file, is over the
// size cap or cannot be read is deleted; the others go to `keep`. Deletion errors are ignored;
// a directory that cannot be listed gives nothing.
void scan_spool_files(const std::filesystem::path& directory, uint64_t now_ms, const SpoolFileVisitor& keep);

// Whether a parsed spool file may stay: its time inside the window around
// now and its id the one its name promises.
bool spool_event_fits(const ScannedSpoolFile& file, std::string_view event_id, uint64_t occurred_at_ms,
                      uint64_t now_ms);

}  // namespace norva::diagnostics
