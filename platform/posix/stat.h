// struct stat -> FileStatus.
#pragma once

#include <sys/stat.h>

#include "platform/file_status.h"

namespace norva::platform::posix {

inline FileStatus status_from_stat(const struct stat& st) {
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = FileKind::file;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileKind::directory;
  } else if (S_ISLNK(st.st_mode)) {
    // Reached only when the caller filled st without following links, as lstat does; stat
    // describes the target instead.
    status.kind = FileKind::link;
    status.is_reparse_point = true;
  }
  status.size = static_cast<uint64_t>(st.st_size);
  // Nanoseconds are cut to whole 100 ns units: 2 s and 350 ns give 20,000,003.
  status.last_write_unix_100ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
  return status;
}

}  // namespace norva::platform::posix
