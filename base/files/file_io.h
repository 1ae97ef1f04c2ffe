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

// The same through a fixed temporary path, made with write_fresh_file; the move
// replaces a file or a link at the target as a name (never what a link leads
// to), and anything else there (a folder) is removed first with clear_path. On
// failure the temporary file is removed.
Result<void> replace_file_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                                  std::string_view bytes);

// replace_file_through, then the same bytes over `backup` the same way. A failure there is ignored
// and keeps the older backup: it only helps a reader when the target is damaged later.
Result<void> replace_file_and_backup(const std::filesystem::path& target, const std::filesystem::path& temp,
                                     const std::filesystem::path& backup, std::string_view bytes);

// Folders another program writes into (the client's) may hold anything at a name we use: a
// symbolic link, a second hard link to a file elsewhere, a folder. Writing through such a name
// would change a file outside our folders, so the names we write are emptied first and our files
// are always new ones.

// Removes whatever stands at `path` without following it: a file or a second name of one, a link
// (the link itself, never what it leads to) or a folder with its content (links inside removed as
// links). Nothing there is success.
Result<void> clear_path(const std::filesystem::path& path);

// Clears the name with clear_path, then creates the file there exclusively, writes all of `bytes`,
// flushes and closes it. A failure after the creation leaves the partial file behind.
Result<void> write_fresh_file(const std::filesystem::path& path, std::string_view bytes);

// Moves a file over `target` like move_replace, after clearing anything at the target that is not
// a file (a folder, a link to one) with clear_path.
Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& target);

// Our own folder at `path`, whose parent must exist: a folder already there stays as it is; a
// file, a link or anything else there is removed without being followed and a folder is made in
// its place.
Result<void> make_own_folder(const std::filesystem::path& path);

// make_own_folder, after making the missing folders above it (those already there are taken as
// they are).
Result<void> make_own_folder_with_parents(const std::filesystem::path& path);

// For a file that other processes open too (a lock file): whatever stands at `path` that is not a
// plain file (a link, a folder, a device) is removed without being followed. A plain file stays,
// whoever holds it open.
Result<void> clear_unless_plain_file(const std::filesystem::path& path);

}  // namespace norva::base
