// Small text helpers: matching on texts whose
// ASCII letters are lowered and whose pieces are trimmed of Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::base {

// The text without the Unicode White_Space characters at both ends (UTF-8).
std::string_view trim_unicode_white_space(std::string_view text);

// A copy with A to Z lowered; every other byte (non-ASCII letters included) unchanged.
std::string lower_ascii(std::string_view text);

// 0 to 9, a to f, A to F.
bool is_ascii_hex_digit(char c);
// Exactly `count` ASCII hexadecimal digits, either case.
bool is_ascii_hex(std::string_view text, std::size_t count);

}  // namespace norva::base
