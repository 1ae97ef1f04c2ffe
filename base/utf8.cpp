/*
 * Measures, decodes, encodes and repairs UTF-8. Measuring and repairing both rest on
 * match_sequence, so they agree on what is valid, while decoding and encoding do only the bit
 * arithmetic and rely on the caller for a valid sequence or code point.
 */
#include "base/utf8.h"

#include <cstdint>

namespace norva::base {
namespace {

// How far the start of `text` matches a valid sequence: `length` bytes matched, `valid` when
// they form a whole sequence. An invalid lead byte matches 1 byte.
struct Match {
  size_t length;
  bool valid;
};

// `text` must not be empty, since the lead byte is read at once.
Match match_sequence(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {1, true};
  size_t needed = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the invalid
  // case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
    // encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    // Below 0x90 the form is overlong after 0xF0; above 0x8F it passes U+10FFFF after 0xF4.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  size_t i = 1;
  for (; i < needed && i < text.size(); ++i) {
    if (byte(i) < low || byte(i) > high) break;
    // Only the second byte has a narrowed range.
    low = 0x80;
    high = 0xBF;
  }
  // In E2 82 41 the loop stops at 41 and gives length 2, invalid; the next match then starts at
  // 41.
  return {i, i == needed};
}

}  // namespace

size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const Match match = match_sequence(text);
  return match.valid ? match.length : 0;
}

char32_t decode_utf8_sequence(std::string_view sequence) {
  // Indexed by sequence length, it keeps the lead byte's payload bits: C3 A9 gives (0x03 << 6) |
  // 0x29 = 0xE9.
  static constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<uint8_t>(sequence[0]) & kLeadMask[sequence.size()];
  for (size_t i = 1; i < sequence.size(); ++i) code = (code << 6) | (static_cast<uint8_t>(sequence[i]) & 0x3F);
  return code;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

size_t utf8_valid_prefix_length(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const Match match = match_sequence(text.substr(at));
    if (!match.valid) break;
    at += match.length;
  }
  return at;
}

std::string to_valid_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  while (!input.empty()) {
    const Match match = match_sequence(input);
    if (match.valid) {
      out.append(input.substr(0, match.length));
    } else {
      out += kUtf8Replacement;
    }
    // A match is at least 1 byte long, so the loop always advances.
    input.remove_prefix(match.length);
  }
  return out;
}

}  // namespace norva::base
