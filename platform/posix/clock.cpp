#include "platform/clock.h"

#include <time.h>

namespace norva::platform {

MonotonicTime monotonic_now() {
  // steady_clock is CLOCK_MONOTONIC here, so this is the same time line as its time_points.
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return MonotonicTime(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

int64_t system_time_unix_100ns() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

}  // namespace norva::platform
