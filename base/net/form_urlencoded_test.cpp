/*
 * Checks parsing against a table of inputs, serializing against fixed texts, and then that parsing
 * undoes serializing. The table covers empty pieces, missing or repeated "=", broken escapes and
 * bytes that are not valid UTF-8.
 */
#include "base/net/form_urlencoded.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::base {
namespace {

TEST(FormUrlencoded, Parses) {
  struct Case {
    std::string_view input;
    FormPairs pairs;
  } cases[] = {
      {"", {}},
      {"&&&", {}},
      {"c=abc&p=1", {{"c", "abc"}, {"p", "1"}}},
      {"&c=abc&&p=1&", {{"c", "abc"}, {"p", "1"}}},  // empty pieces are skipped
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"=", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},  // split at the first "="
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%20b=%2B%26%3D", {{"a b", "+&="}}},
      {"%41%62=%e2%82%ac", {{"Ab", "\xE2\x82\xAC"}}},
      {"%zz=%4=%", {{"%zz", "%4=%"}}},                  // a broken escape stays as written
      {"%FF=%C3", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},  // invalid UTF-8 becomes U+FFFD
      {"x=\xFF", {{"x", "\xEF\xBF\xBD"}}},
      {"%EF%BB%BFa=1",
       {{"\xEF\xBB\xBF"
         "a",
         "1"}}},  // a byte-order mark stays
      {"g=0123456789abcdef&g=x", {{"g", "0123456789abcdef"}, {"g", "x"}}},
      {"%00=%0A", {{std::string("\0", 1), "\n"}}},
  };
  for (const auto& c : cases) {
    // The trace names the failing input, since one expectation serves the whole table.
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs);
  }
}

TEST(FormUrlencoded, Serializes) {
  EXPECT_EQ(serialize_form_urlencoded({}), "");
  EXPECT_EQ(serialize_form_urlencoded({{"name", "play.example"}, {"type", "28"}}), "name=play.example&type=28");
  EXPECT_EQ(serialize_form_urlencoded({{"edns_client_subnet", "0.0.0.0/0"}}), "edns_client_subnet=0.0.0.0%2F0");
  // Of the marks here only "*", "-", "." and "_" stay; even "~" is escaped, as %7E.
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "*-._~!'()"}}), "a+b=*-._%7E%21%27%28%29");
  EXPECT_EQ(serialize_form_urlencoded({{"", ""}, {"&=+%", "\xC3\xA9"}}), "=&%26%3D%2B%25=%C3%A9");
  // A lone 0xFF becomes U+FFFD first, and the three UTF-8 bytes of that are then escaped.
  EXPECT_EQ(serialize_form_urlencoded({{"x", "\xFF"}}), "x=%EF%BF%BD");
}

TEST(FormUrlencoded, RoundTrips) {
  // The pairs hold the separators themselves, an empty name and a three-byte character, so a
  // missed escape would split or change a pair.
  FormPairs pairs = {{"c", "norva room"}, {"p", "1"}, {"", "="}, {"\xE2\x82\xAC", "a&b+c%"}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace norva::base
