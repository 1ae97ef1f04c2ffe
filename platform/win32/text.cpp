/*
 * Converts between UTF-8 and UTF-16 one code point at a time, replacing invalid input instead of
 * failing.
 */
#include "platform/win32/text.h"

#include <cstdint>

#include "base/utf8.h"

namespace norva::platform::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points from 0x10000 up become a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
// 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
void append_utf16(std::wstring& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<wchar_t>(code);
    return;
  }
  code -= 0x10000;
  out += static_cast<wchar_t>(0xD800 + (code >> 10));
  out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::wstring widen(std::string_view utf8) {
  // Cleaned first, because the loop below decodes each sequence without checking it.
  const std::string valid = base::to_valid_utf8(utf8);
  std::string_view rest = valid;
  std::wstring out;
  // UTF-16 never needs more units than UTF-8 has bytes, so this is enough for the whole text.
  out.reserve(rest.size());
  while (!rest.empty()) {
    const size_t length = base::utf8_sequence_length(rest);
    append_utf16(out, base::decode_utf8_sequence(rest.substr(0, length)));
    rest.remove_prefix(length);
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = static_cast<char16_t>(utf16[i]);
    // The bounds check makes a high surrogate at the very end count as a lone one.
    if (is_high_surrogate(unit) && i + 1 < utf16.size() && is_low_surrogate(static_cast<char16_t>(utf16[i + 1]))) {
      // Steps past the low half, so it is not seen again as a lone surrogate.
      char32_t low = static_cast<char16_t>(utf16[++i]);
      base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      base::append_utf8(out, kReplacement);
    } else {
      base::append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace norva::platform::win32
