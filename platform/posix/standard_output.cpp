/*
 * Sends text to descriptor 1 or 2, going on after partial writes until the whole view is out or a
 * write fails.
 */
#include "platform/standard_output.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/os_error.h"

namespace norva::platform {

using base::Result;

namespace {

Result<void> write_to(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return posix::fail_last();
    // A write of zero bytes makes no progress and sets no errno, so it ends as EIO instead of
    // looping forever.
    if (put == 0) return posix::fail_errno(EIO);
    text.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace

Result<void> write_standard_output(std::string_view text) { return write_to(1, text); }
Result<void> write_standard_error(std::string_view text) { return write_to(2, text); }

}  // namespace norva::platform
