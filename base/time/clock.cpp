/*
 * Reads the monotonic and wall clocks from the platform, or in test builds from one process-wide
 * pair of atomics while a ScopedTestClock is active. now_unix_ms derives from now_unix_100ns, so
 * replacing that reading covers both units.
 */
#include "base/time/clock.h"

#include <atomic>

#include "platform/clock.h"

namespace norva::base {
namespace {

#ifdef NORVA_TESTING
struct TestClock {
  std::atomic<bool> active{false};
  std::atomic<int64_t> monotonic_ns{0};
  std::atomic<int64_t> unix_100ns{0};
};
TestClock& test_clock() {
  static TestClock clock;
  return clock;
}
#endif

}  // namespace

MonotonicTime monotonic_now() {
#ifdef NORVA_TESTING
  if (test_clock().active) return MonotonicTime(std::chrono::nanoseconds(test_clock().monotonic_ns.load()));
#endif
  return platform::monotonic_now();
}

uint64_t unix_ms_from_100ns(int64_t unix_100ns) {
  // The guard keeps a negative time from turning into a huge unsigned value; above zero, the
  // division floors.
  return unix_100ns <= 0 ? 0 : static_cast<uint64_t>(unix_100ns / 10'000);
}

int64_t now_unix_100ns() {
#ifdef NORVA_TESTING
  if (test_clock().active) return test_clock().unix_100ns.load();
#endif
  return platform::system_time_unix_100ns();
}

uint64_t now_unix_ms() { return unix_ms_from_100ns(now_unix_100ns()); }

#ifdef NORVA_TESTING
ScopedTestClock::ScopedTestClock(uint64_t unix_ms) {
  // Starts from the real reading, so time points taken earlier do not lie in the future.
  test_clock().monotonic_ns = platform::monotonic_now().time_since_epoch().count();
  test_clock().unix_100ns = static_cast<int64_t>(unix_ms) * 10'000;
  // Set last, so a thread that sees the clock active also sees both starting values.
  test_clock().active = true;
}
ScopedTestClock::~ScopedTestClock() { test_clock().active = false; }
void ScopedTestClock::advance(std::chrono::milliseconds step) {
  // Both clocks move by the same step; one millisecond is 10'000 units of 100 ns.
  test_clock().monotonic_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
  test_clock().unix_100ns += step.count() * 10'000;
}
bool advance_test_clock_if_active(std::chrono::milliseconds step) {
  if (!test_clock().active) return false;
  test_clock().monotonic_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
  test_clock().unix_100ns += step.count() * 10'000;
  return true;
}
void ScopedTestClock::set_unix_ms(uint64_t unix_ms) { test_clock().unix_100ns = static_cast<int64_t>(unix_ms) * 10'000; }
#endif

}  // namespace norva::base
