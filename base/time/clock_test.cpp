/*
 * Tests the conversion to milliseconds, the real clocks, and their replacement and return around a
 * scoped test clock.
 */
#include "base/time/clock.h"

#include <gtest/gtest.h>

namespace norva::base {
namespace {

TEST(Clock, UnixMillisecondsAreFlooredAndNeverBefore1970) {
  EXPECT_EQ(unix_ms_from_100ns(0), 0u);
  EXPECT_EQ(unix_ms_from_100ns(-1), 0u);
  EXPECT_EQ(unix_ms_from_100ns(-10'000'000), 0u);
  EXPECT_EQ(unix_ms_from_100ns(9'999), 0u);
  EXPECT_EQ(unix_ms_from_100ns(10'000), 1u);
  // The last 9'999 units fall short of a millisecond and are dropped.
  EXPECT_EQ(unix_ms_from_100ns(17'000'000'000'009'999), 1'700'000'000'000u);
}

TEST(Clock, RealClocksMoveAndMatchTheEra) {
  EXPECT_GT(now_unix_ms(), 1'700'000'000'000u);
  auto a = monotonic_now();
  // Two readings may be equal, so this allows no movement.
  EXPECT_LE(a, monotonic_now());
}

TEST(Clock, TestClockReplacesBothClocks) {
  MonotonicTime start;
  {
    ScopedTestClock clock(5'000);
    start = monotonic_now();
    EXPECT_EQ(now_unix_ms(), 5'000u);
    clock.advance(std::chrono::seconds(60));
    // 5'000 plus 60 seconds of 1'000 ms.
    EXPECT_EQ(now_unix_ms(), 65'000u);
    EXPECT_EQ(monotonic_now() - start, std::chrono::seconds(60));
    clock.set_unix_ms(10);
    EXPECT_EQ(now_unix_ms(), 10u);
  }
  // The scope has ended, so the real clock answers again.
  EXPECT_GT(now_unix_ms(), 1'700'000'000'000u);
}

}  // namespace
}  // namespace norva::base
