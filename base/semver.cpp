/*
 * Parses version texts and orders the results. parse_semver cuts the text from the back: build
 * metadata first, then the pre-release, then the three core numbers; the first broken rule gives
 * nullopt, never a partial version. compare_precedence relies on what the parser guarantees, above
 * all that numeric pre-release identifiers carry no leading zeros.
 */
#include "base/semver.h"

namespace norva::base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// True for an empty text, so callers rule that out separately.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric identifier: "0" or digits without a leading zero.
bool is_numeric_identifier(std::string_view s) { return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0'); }

std::optional<uint64_t> parse_core_number(std::string_view s) {
  if (!is_numeric_identifier(s)) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so nothing wraps. With value 1844674407370955161, digit 5 gives
    // the limit 1844674407370955161 and passes, while digit 6 gives 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers, each non-empty and of [0-9A-Za-z-]; numeric
// ones without leading zeros unless `allow_leading_zeros` (build metadata).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool allow_leading_zeros) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches a leading, doubled or trailing dot: after "a." the start equals the size, and
    // substr returns an empty piece there.
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    // "01" is refused, but "01a" passes because it is not all digits.
    if (!allow_leading_zeros && all_digits(id) && !is_numeric_identifier(id)) return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = all_digits(a);
  bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger one, so numbers
    // beyond 64 bits compare correctly too.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_semver(std::string_view text) {
  Version version;
  // Split off before the hyphen search, since build metadata may itself contain hyphens, as in
  // "1.0.0+1-x". A second '+' stays in the metadata and is refused there as a character.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), true);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), false);
    if (!pre) return std::nullopt;
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  uint64_t* core[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto number = parse_core_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *core[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: "alpha" sorts before
  // "alpha.1". Two releases both have zero identifiers and compare equal.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace norva::base
