/*
 * Lowers a UTF-8 text by way of code points: repair and decode, map each one, encode again.
 * Capital sigma is decided by its neighbours; everything else comes from a binary search in the
 * included table, and code points without an entry pass through unchanged.
 */
#include "base/text/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "base/utf8.h"

namespace norva::base {
namespace {

// A zero in to[1] means the mapping yields one code point.
struct LowerMapping {
  char32_t from;
  char32_t to[2];
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "base/text/unicode_lower_table.inc"

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

// The range before the first one starting after c is the only one that can hold it. This needs a
// table sorted by first, with no overlaps.
template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t value, const CodeRange& r) { return value < r.first; });
  return it != std::begin(table) && c <= std::prev(it)->last;
}

bool is_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }
bool is_cased(char32_t c) { return in_ranges(kCasedNotIgnorable, c); }

// Requires valid UTF-8, which the caller ensures with to_valid_utf8. The byte count is an upper
// bound for the code points.
std::vector<char32_t> decode(std::string_view valid) {
  std::vector<char32_t> out;
  out.reserve(valid.size());
  while (!valid.empty()) {
    const size_t length = utf8_sequence_length(valid);
    out.push_back(decode_utf8_sequence(valid.substr(0, length)));
    valid.remove_prefix(length);
  }
  return out;
}

void encode(char32_t c, std::string& out) { append_utf8(out, c); }

// A capital sigma ends a word when a cased letter precedes it and none
// follows it, case-ignorable characters skipped on both sides.
bool is_final_sigma(const std::vector<char32_t>& text, size_t at) {
  size_t j = at;
  while (j > 0 && is_ignorable(text[j - 1])) --j;
  if (j == 0 || !is_cased(text[j - 1])) return false;
  size_t k = at + 1;
  while (k < text.size() && is_ignorable(text[k])) ++k;
  return k == text.size() || !is_cased(text[k]);
}

}  // namespace

std::string unicode_to_lower(std::string_view text) {
  std::vector<char32_t> cps = decode(to_valid_utf8(text));
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    // Handled before the table, whose entries cannot depend on context.
    if (c == kCapitalSigma) {
      encode(is_final_sigma(cps, i) ? kFinalSigma : kSmallSigma, out);
      continue;
    }
    // The search needs kLowerMappings sorted by from.
    auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), c,
                               [](const LowerMapping& m, char32_t value) { return m.from < value; });
    if (it == std::end(kLowerMappings) || it->from != c) {
      encode(c, out);
      continue;
    }
    encode(it->to[0], out);
    // U+0130 takes this path, becoming "i" and U+0307.
    if (it->to[1] != 0) encode(it->to[1], out);
  }
  return out;
}

std::string_view unicode_lower_data_version() { return kUnicodeDataVersion; }

}  // namespace norva::base
