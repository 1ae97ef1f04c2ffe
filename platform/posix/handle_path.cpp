#include "platform/handle_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/os_error.h"

namespace norva::platform {

base::Result<std::filesystem::path> final_path_of_handle(NativeHandle handle) {
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return posix::fail_last();
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      // A deleted file keeps its last name (with " (deleted)" appended): no longer a path to it.
      struct stat st;
      if (::fstat(handle, &st) != 0) return posix::fail_last();
      if (st.st_nlink == 0 || buffer.empty() || buffer[0] != '/') return posix::fail_errno(ENOENT);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace norva::platform
