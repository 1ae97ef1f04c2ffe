/*
 * Exercises the saturating add and subtract at both ends of the 32-bit and 64-bit ranges, mostly
 * in static_assert, so a broken case stops the build.
 */
#include "base/saturating.h"

#include <gtest/gtest.h>

namespace norva::base {
namespace {

constexpr uint32_t kMax32 = UINT32_MAX;
constexpr uint64_t kMax64 = UINT64_MAX;

TEST(Saturating, StopsAtBothEnds) {
  static_assert(add_sat<uint32_t>(kMax32 - 1, 1) == kMax32);
  static_assert(add_sat<uint32_t>(kMax32, 1) == kMax32);
  // The largest possible sum wraps to kMax32 - 1, still below the first operand, so the single
  // comparison in add_sat catches it.
  static_assert(add_sat<uint32_t>(kMax32, kMax32) == kMax32);
  static_assert(add_sat<uint32_t>(2, 3) == 5);
  static_assert(sub_sat<uint32_t>(0, 1) == 0);
  static_assert(sub_sat<uint32_t>(5, 5) == 0);
  static_assert(sub_sat<uint32_t>(5, 2) == 3);
  static_assert(add_sat<uint64_t>(kMax64 - 1, 1) == kMax64);
  static_assert(add_sat<uint64_t>(kMax64, 2) == kMax64);
  static_assert(sub_sat<uint64_t>(1, kMax64) == 0);
  static_assert(sub_sat<uint64_t>(kMax64, 1) == kMax64 - 1);
  // Also at run time, where the compiler cannot fold the wrap away.
  volatile uint32_t big = kMax32;
  // Wraps to 6, which is less than kMax32.
  EXPECT_EQ(add_sat<uint32_t>(big, 7), kMax32);
  volatile uint64_t zero = 0;
  EXPECT_EQ(sub_sat<uint64_t>(zero, 7), 0u);
}

}  // namespace
}  // namespace norva::base
