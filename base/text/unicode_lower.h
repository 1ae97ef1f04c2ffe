// The Unicode default lower-case conversion of a UTF-8 text: full mappings
// (one code point may become two) and the final-sigma rule, the same for
// every locale. Used where two names must compare as a case-insensitive
// file system would see them.
#pragma once

#include <string>
#include <string_view>

namespace norva::base {

// `text` is taken as UTF-8; an invalid sequence becomes U+FFFD first.
std::string unicode_to_lower(std::string_view text);

// The Unicode data version the compiled-in table was generated from.
std::string_view unicode_lower_data_version();

}  // namespace norva::base
