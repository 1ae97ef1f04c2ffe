// Whole-file reads with a size cap, and the crash-safe replace of a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"

namespace norva::base {

// Reads a regular file whole. A file larger than max_bytes is refused
// ("arquivo excede o limite de N bytes") without reading past the cap.
Result<std::string> read_file_capped(const std::filesystem::path& path, uint64_t max_bytes);

// The rest of an open file, refused the same way when it holds more than max_bytes; for callers
// that open the file themselves (share modes, links followed).
Result<std::string> read_capped(platform::File& file, uint64_t max_bytes);

// Replaces the file at `target` with `bytes` so that a crash leaves either
// the old or the new content, never a mix: a temporary sibling is written and
// flushed, moved over the target in one step (no delete before the move), and
// the directory is flushed. On failure the temporary file is removed.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same through a fixed temporary path: whatever is there (a file, a link as
// a link) is removed first, then the file is created new, written, flushed and
// closed before the move. On failure the temporary file is removed.
Result<void> replace_file_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                                  std::string_view bytes);

}  // namespace norva::base
