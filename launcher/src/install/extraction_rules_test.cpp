/*
 * Pins the edges of the budget, range and link rules with plain numbers; no archive or disk is
 * used.
 */
#include "launcher/src/install/extraction_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace norva::launcher {
namespace {

TEST(ExtractionRules, ExpansionBudgetSaturatesAtTheCap) {
  constexpr uint64_t kMiB = 1 << 20;
  EXPECT_EQ(expansion_budget(0), 64 * kMiB);
  EXPECT_EQ(expansion_budget(kMiB), 134217728u);
  // 133169152 x 64 + 64 MiB is exactly 8 GiB, so one byte less of package gives 64 bytes less of
  // budget.
  EXPECT_EQ(expansion_budget(133169151), 8589934592u - 64);
  EXPECT_EQ(expansion_budget(133169152), 8589934592u);
  // The product still fits here, at 2^64 - 64, and adding the base saturates; on the next line the
  // product already does.
  EXPECT_EQ(expansion_budget(std::numeric_limits<uint64_t>::max() / 64), 8589934592u);
  EXPECT_EQ(expansion_budget(std::numeric_limits<uint64_t>::max()), 8589934592u);
}

TEST(ExtractionRules, RangesOverlapWhenTheyShareOrTouchAnOffset) {
  struct Case {
    std::vector<DataRange> ranges;
    bool overlap;
  } cases[] = {
      {{}, false},
      {{{10, 20}}, false},
      {{{10, 20}, {21, 30}}, false},
      {{{21, 30}, {10, 20}}, false},
      {{{10, 20}, {20, 30}}, true},            // touching
      {{{20, 30}, {10, 20}}, true},            // touching, listed backwards
      {{{10, 20}, {10, 20}}, true},            // the same data twice
      {{{0, 100}, {10, 20}, {30, 40}}, true},  // inside a long range, not next to its start
      {{{0, 100}, {101, 200}, {50, 60}}, true},
  };
  for (auto& c : cases) {
    // A copy, because the function sorts the ranges in place.
    std::vector<DataRange> ranges = c.ranges;
    EXPECT_EQ(any_ranges_overlap(ranges), c.overlap) << ranges.size();
  }
}

TEST(ExtractionRules, SymlinkOnlyByTheUnixFileType) {
  // 0120777 is 0xA1FF: its top four bits are 0xA, the link type, and the permission bits play no
  // part.
  EXPECT_TRUE(is_symlink_entry(0120777u << 16));
  EXPECT_FALSE(is_symlink_entry(0100644u << 16));
  EXPECT_FALSE(is_symlink_entry(0x20));  // DOS attributes only
  EXPECT_FALSE(is_symlink_entry(0));
}

}  // namespace
}  // namespace norva::launcher
