// Raw system clocks. The portable layer wraps these with test injection; nothing here is faked.
// Win32: QueryPerformanceCounter (through steady_clock) and GetSystemTimePreciseAsFileTime;
// POSIX: clock_gettime(CLOCK_MONOTONIC / CLOCK_REALTIME).
#pragma once

#include <chrono>
#include <cstdint>

namespace norva::platform {

// Deadlines of waits and reads in this layer are points of this clock.
using MonotonicTime = std::chrono::steady_clock::time_point;

// Never goes back; its origin is arbitrary.
MonotonicTime monotonic_now();

// The wall clock in 100 ns units since 1970-01-01 UTC; negative before that.
int64_t system_time_unix_100ns();

}  // namespace norva::platform
