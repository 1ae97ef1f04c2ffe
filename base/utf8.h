// UTF-8 by the Unicode rules (shortest form, no surrogates, nothing above U+10FFFF): the one
// decoder every layer uses, the platform layer included (it sits beside the error chains).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::base {

inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid sequence at the start of `text`, or 0 when it does not start with one.
size_t utf8_sequence_length(std::string_view text);
// The code point of one valid sequence (as measured by utf8_sequence_length).
char32_t decode_utf8_sequence(std::string_view sequence);
void append_utf8(std::string& out, char32_t code);
// Length of the longest well-formed prefix.
size_t utf8_valid_prefix_length(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return utf8_valid_prefix_length(text) == text.size(); }
// Each maximal ill-formed part replaced by U+FFFD (the Encoding Standard's decoder: the byte
// that broke a sequence starts the next one).
std::string to_valid_utf8(std::string_view input);

}  // namespace norva::base
