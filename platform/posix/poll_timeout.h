// Milliseconds for poll() from a deadline: -1 waits forever (MonotonicTime::max()), 0 only polls.
#pragma once

#include <chrono>
#include <climits>

#include "platform/clock.h"

namespace norva::platform::posix {

inline int poll_timeout_ms(MonotonicTime deadline) {
  if (deadline == MonotonicTime::max()) return -1;
  MonotonicTime now = monotonic_now();
  if (deadline <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace norva::platform::posix
