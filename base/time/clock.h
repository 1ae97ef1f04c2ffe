// The two clocks of the system: a monotonic one for deadlines and the wall
// clock in Unix milliseconds. Test builds can replace both.
#pragma once

#include <chrono>
#include <cstdint>

namespace norva::base {

using MonotonicTime = std::chrono::steady_clock::time_point;

MonotonicTime monotonic_now();

// Milliseconds since 1970-01-01 UTC, floored; 0 for any time before 1970.
uint64_t now_unix_ms();

// The wall clock in 100 ns units since 1970-01-01 UTC; negative before 1970.
int64_t now_unix_100ns();

// Converts the platform's 100 ns wall time to Unix milliseconds as above.
uint64_t unix_ms_from_100ns(int64_t unix_100ns);

#ifdef NORVA_TESTING
// Replaces both clocks for the lifetime of the object (one at a time).
// Time stands still until the test moves it.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(uint64_t unix_ms = 1'700'000'000'000);
  ~ScopedTestClock();
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;

  void advance(std::chrono::milliseconds step);
  void set_unix_ms(uint64_t unix_ms);  // moves only the wall clock
};

// Moves the installed test clock by `step`, for a pause that would otherwise wait it out;
// false when no test clock is installed.
bool advance_test_clock_if_active(std::chrono::milliseconds step);
#endif

}  // namespace norva::base
