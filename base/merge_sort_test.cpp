#include "base/merge_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace norva::base {
namespace {

TEST(MergeSort, StableAndDefinedForAnyComparator) {
  std::vector<std::pair<int, char>> items = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {0, 'e'}};
  stable_merge_sort(items, [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string order;
  for (const auto& [k, c] : items) order += c;
  EXPECT_EQ(order, "ebdac");

  // A cycle a < b < c < a: the left half is [c], the right [b, a] sorts to
  // [a, b]; a does not sort before c, so c stays first: "cab", and the
  // reference of the orderings gives the same.
  std::vector<char> cycle = {'c', 'b', 'a'};
  auto before = [](char x, char y) {
    return (x == 'a' && y == 'b') || (x == 'b' && y == 'c') || (x == 'c' && y == 'a');
  };
  stable_merge_sort(cycle, before);
  EXPECT_EQ(std::string(cycle.begin(), cycle.end()), "cab");
  std::vector<int> none;
  stable_merge_sort(none, [](int, int) { return true; });
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace norva::base
