// application/x-www-form-urlencoded name-value pairs of a URL query, after
// the WHATWG URL Standard.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::base {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&", then at the first "="; empty pieces are skipped, "+" is a
// blank, percent escapes are decoded and invalid UTF-8 becomes U+FFFD.
FormPairs parse_form_urlencoded(std::string_view input);

// Joins the pairs with "=" and "&"; a blank becomes "+", every byte other
// than ASCII letters, digits, "*", "-", "." and "_" a percent escape.
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace norva::base
