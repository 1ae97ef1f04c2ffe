// libFuzzer target for the URL parser and the form-urlencoded and IP address
// parsers it relies on. Beyond "no crash, no sanitizer report" it checks that
// serialisation is stable: a parsed URL's href parses again to the same href.
//
// Input layout: when the data holds a newline, the text before it is parsed
// as a base URL and the text after it against that base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/net/form_urlencoded.h"
#include "base/net/ip_address.h"
#include "base/net/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_url(std::string_view input, const norva::base::Url* base) {
  auto url = norva::base::parse_url(input, base);
  if (!url) return;
  std::string href = url->href();
  auto again = norva::base::parse_url(href);
  check(again.has_value());
  check(again->href() == href);
  check(again->origin() == url->origin());
  if (url->query()) {
    auto pairs = norva::base::parse_form_urlencoded(*url->query());
    auto reparsed = norva::base::parse_form_urlencoded(norva::base::serialize_form_urlencoded(pairs));
    check(reparsed == pairs);
  }
}

void check_ip(std::string_view input) {
  auto address = norva::base::parse_ip_address(input);
  if (!address) return;
  std::string text = norva::base::format_ip_address(*address);
  check(norva::base::parse_ip_address(text) == address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_url(input, nullptr);
  check_ip(input);
  size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    auto base = norva::base::parse_url(input.substr(0, newline));
    if (base) check_url(input.substr(newline + 1), &*base);
  }
  return 0;
}
