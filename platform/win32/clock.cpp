#include "platform/clock.h"

#include <windows.h>

#include "platform/win32/file_info.h"

namespace norva::platform {

// steady_clock is QueryPerformanceCounter underneath here, and deadlines are its time points.
MonotonicTime monotonic_now() { return std::chrono::steady_clock::now(); }

int64_t system_time_unix_100ns() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  return win32::unix_100ns(now);
}

}  // namespace norva::platform
