// What the file system says about one entry, without following links.
// Win32: GetFileInformationByHandle / FindFirstFileExW data (attributes, reparse tag, size, last
// write time); POSIX: lstat / fstat.
#pragma once

#include <cstdint>

namespace norva::platform {

enum class FileKind {
  file,
  directory,
  link,  // a symbolic link, or a reparse point that redirects (name surrogate: junction, symlink)
  other,
};

struct FileStatus {
  FileKind kind = FileKind::other;
  // Every reparse point on Win32, including those that do not redirect (kind then stays file or
  // directory); on POSIX exactly the symbolic links.
  bool is_reparse_point = false;
  uint64_t size = 0;
  // 100 ns units since 1970-01-01 UTC.
  int64_t last_write_unix_100ns = 0;

  bool is_regular_file() const { return kind == FileKind::file && !is_reparse_point; }
  bool is_plain_directory() const { return kind == FileKind::directory && !is_reparse_point; }
};

}  // namespace norva::platform
