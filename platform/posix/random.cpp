/*
 * Fills a buffer with kernel random bytes, continuing after short or interrupted reads and
 * aborting on any other failure.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace norva::platform {

void fill_random(std::span<std::byte> out) {
  while (!out.empty()) {
    ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) std::abort();
    out = out.subspan(static_cast<size_t>(got));
  }
}

}  // namespace norva::platform
