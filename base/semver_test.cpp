/*
 * Tests the version parser and the precedence order from tables of texts. Accepted texts are
 * compared field by field with the expected Version, refused ones each break a rule of the
 * grammar, and one ascending chain drives the comparison in both directions. A new case is usually
 * one more table row, placed in the chain where its precedence belongs.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::base {
namespace {

// The rows cover the largest core numbers, hyphens inside identifiers, and where leading zeros are
// allowed. "1.0.0--" is valid: the first hyphen separates and the second is the identifier.
TEST(Semver, ParsesValidVersions) {
  struct Case {
    std::string_view text;
    Version version;
  } cases[] = {
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"1.2.3", {1, 2, 3, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"18446744073709551615.18446744073709551615.18446744073709551615", {UINT64_MAX, UINT64_MAX, UINT64_MAX, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-0a.00a", {1, 0, 0, {"0a", "00a"}, {}}},  // alphanumeric: leading zeros allowed
      {"1.0.0--", {1, 0, 0, {"-"}, {}}},
      {"1.0.0-99999999999999999999999", {1, 0, 0, {"99999999999999999999999"}, {}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},  // build metadata: leading zeros allowed
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
      {"1.0.0-rc.1+build.1-x", {1, 0, 0, {"rc", "1"}, {"build", "1-x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto version = parse_semver(c.text);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(version);
    // The defaulted equality covers the build metadata too, which compare_precedence would ignore.
    EXPECT_EQ(*version, c.version);
  }
}

// Apart from the empty text, the early rows break the core numbers and the later ones the
// pre-release or build part. Rows such as "1.2.3-+build" show that a part emptied by another
// separator is refused as well.
TEST(Semver, RefusesEachBrokenRule) {
  const std::string_view cases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "1..3",
      "1.2.",
      ".1.2",
      "v1.2.3",  // prefix
      "V1.2.3",
      "=1.2.3",
      " 1.2.3",  // blanks
      "1.2.3 ",
      "1. 2.3",
      "01.2.3",  // leading zeros in the core
      "1.02.3",
      "1.2.03",
      "00.0.0",
      "-1.2.3",  // signs
      "+1.2.3",
      "1.-2.3",
      "a.b.c",
      "1.2.x",
      "18446744073709551616.0.0",  // beyond 64 bits
      "0.18446744073709551616.0",
      "0.0.99999999999999999999",
      "1.2.3-",  // empty pre-release
      "1.2.3+",  // empty build metadata
      "1.2.3-+build",
      "1.2.3-01",  // numeric pre-release identifier with a leading zero
      "1.2.3-alpha.01",
      "1.2.3-00",
      "1.2.3-a..b",  // empty identifiers
      "1.2.3-.a",
      "1.2.3-a.",
      "1.2.3+a..b",
      "1.2.3+.a",
      "1.2.3+a.",
      "1.2.3-a_b",  // characters outside [0-9A-Za-z-]
      "1.2.3+a_b",
      "1.2.3-a b",
      "1.2.3-\xC3\xA9",
      "1.2.3+a+b",
      "1.2.3-a+b+c",
      "1.2.3++",
      "1.2.3-a#",
      "1.2.3~1",
      "1.2.3\n",
      "1.2.3\xEF\xBC\x91",  // a full-width digit
  };
  for (auto text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_semver(text));
  }
  // The explicit length of 6 keeps the NUL in the view; built from the literal alone, the view
  // would stop before it and hold the valid "1.2.3".
  EXPECT_FALSE(parse_semver(std::string_view("1.2.3\0", 6)));
}

// Order matters in this table: a new version must go between its neighbours in precedence, and two
// entries of equal precedence would fail.
TEST(Semver, PrecedenceFollowsTheStandardsChain) {
  // Each version sorts strictly before the next.
  const std::string_view chain[] = {
      "0.0.0",
      "0.0.1",
      "0.1.0",
      "1.0.0-0",
      "1.0.0-1",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-18446744073709551615",
      "1.0.0-99999999999999999999",  // numeric beyond 64 bits still compares numerically
      "1.0.0--",                     // alphanumeric after every numeric identifier
      "1.0.0-A",
      "1.0.0-Z",
      "1.0.0-alpha",  // ASCII order: capitals first
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.1.0",
      "2.0.0",
      "2.1.0",
      "2.1.1",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  // Compares neighbours only; the bound i + 1 keeps the second index inside the array.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(std::string(chain[i]) + " < " + std::string(chain[i + 1]));
    // Every entry must parse, since the optional is dereferenced without a check.
    auto a = *parse_semver(chain[i]);
    auto b = *parse_semver(chain[i + 1]);
    EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::less);
    EXPECT_EQ(compare_precedence(b, a), std::strong_ordering::greater);
    EXPECT_EQ(compare_precedence(a, a), std::strong_ordering::equal);
  }
}

TEST(Semver, BuildMetadataDoesNotCount) {
  auto a = *parse_semver("1.0.0-rc.1+build.1");
  auto b = *parse_semver("1.0.0-rc.1+build.2");
  EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::equal);
  // Equality and precedence differ on purpose, so code that needs identical versions must use ==
  // and not an equal ordering.
  EXPECT_NE(a, b);  // equal precedence, still different versions
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+zzz"), *parse_semver("1.0.0")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace norva::base
