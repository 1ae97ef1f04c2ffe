// Semantic Versioning 2.0.0: parsing by the grammar of semver.org and
// precedence comparison.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::base {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata identifiers, in order

  bool operator==(const Version&) const = default;
};

// "1.2.3", "1.0.0-alpha.1", "1.0.0+build.5"; no "v" prefix, no blanks, no
// leading zeros in numeric identifiers, and each core number fits 64 bits.
std::optional<Version> parse_semver(std::string_view text);

// Precedence: the core numbers, then a version with pre-release identifiers
// before the same version without; identifiers compare numerically when
// both are numeric, else in ASCII order, and numeric ones sort first. Build
// metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace norva::base
