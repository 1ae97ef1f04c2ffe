/*
 * Turns a query string into decoded name-value pairs and pairs back into a query string. Both
 * directions repair text to valid UTF-8: parsing after the percent escapes are decoded,
 * serializing before bytes are escaped. Pairs of valid UTF-8 therefore survive a round trip, while
 * invalid bytes come back replaced.
 */
#include "base/net/form_urlencoded.h"

#include "base/net/url.h"

namespace norva::base {
namespace {

std::string decode_part(std::string_view part) {
  std::string plain(part);
  // Plus signs must turn into blanks before percent decoding, or the plus that "%2B" yields would
  // become a blank too.
  for (char& c : plain) {
    if (c == '+') c = ' ';
  }
  return to_valid_utf8(percent_decode(plain));
}

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : to_valid_utf8(text)) {
    if (c == ' ') {
      out += '+';
    } else if (is_unreserved(c)) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // Without "=", eq is npos, so substr takes the whole piece as the name and the value is empty.
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_part(name), decode_part(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    append_encoded(out, pairs[i].first);
    out += '=';
    append_encoded(out, pairs[i].second);
  }
  return out;
}

}  // namespace norva::base
