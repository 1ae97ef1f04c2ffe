// Reads a directory one entry at a time, in listing order, without asking anything per entry
// until the caller wants it: a folder with many foreign entries costs only their names.
// Win32: FindFirstFileExW / FindNextFileW (the listing carries every entry's attributes); a name
// prefix becomes the search pattern, so the system itself passes over the other names.
// POSIX: opendir / readdir (d_type), fstatat with AT_SYMLINK_NOFOLLOW on demand.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/file_status.h"

namespace norva::platform {

struct ListedEntry {
  std::filesystem::path name;  // the file name only
  // The kind the listing reports, links not followed; nothing where it does not say.
  std::optional<FileKind> kind;
  // The whole status where the listing gives it (Win32); otherwise asked by status().
  std::optional<FileStatus> status;
};

class DirectoryReader {
 public:
  static base::Result<DirectoryReader> open(const std::filesystem::path& path);
  // Lists only entries whose names begin with `name_prefix` (letters, digits, "_" and "-" only).
  // Windows compares without regard to case, so the caller still checks each name it gets.
  static base::Result<DirectoryReader> open(const std::filesystem::path& path, std::string_view name_prefix);

  DirectoryReader(DirectoryReader&&) noexcept;
  DirectoryReader& operator=(DirectoryReader&&) noexcept;
  ~DirectoryReader();

  // The next entry except "." and "..", or nothing at the end.
  base::Result<std::optional<ListedEntry>> next();
  // The status of an entry this reader listed, links not followed. An entry removed since then
  // gives not_found.
  base::Result<FileStatus> status(const ListedEntry& entry) const;

 private:
  struct State;
  explicit DirectoryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace norva::platform
