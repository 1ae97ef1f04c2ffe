/*
 * Collects descriptor 0 into a string until end of input or the byte limit, whichever comes first;
 * reaching the limit counts as success.
 */
#include "platform/standard_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/os_error.h"

namespace norva::platform {

base::Result<std::string> read_standard_input(size_t limit) {
  std::string out;
  while (out.size() < limit) {
    char buffer[4096];
    // With a limit of 5000, a full first read of 4096 leaves at most 904 for the next, so the
    // result never exceeds the limit.
    ssize_t got = ::read(0, buffer, std::min(sizeof buffer, limit - out.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) break;  // started without standard input
      return posix::fail_last();
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace norva::platform
