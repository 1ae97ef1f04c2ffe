#include "base/time/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::base {
namespace {

TEST(Rfc3339, ParsesToInstants) {
  struct Case {
    std::string_view text;
    int64_t seconds;
    uint32_t nanoseconds;
  } cases[] = {
      // The examples of RFC 3339 section 5.8; both leap seconds are the
      // first second of 1991 in UTC.
      {"1985-04-12T23:20:50.52Z", 482196050, 520000000},
      {"1996-12-19T16:39:57-08:00", 851042397, 0},
      {"1990-12-31T23:59:60Z", 662688000, 0},
      {"1990-12-31T15:59:60-08:00", 662688000, 0},
      {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000},
      // Lower-case separators, an unknown local offset, calendar edges.
      {"1985-04-12t23:20:50.52z", 482196050, 520000000},
      {"1970-01-01T00:00:00-00:00", 0, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
      {"1970-01-01T00:00:00.1234567891234Z", 0, 123456789},  // digits past the ninth are cut
      {"1970-01-01T00:00:00.000000001Z", 0, 1},
      {"1970-01-01T23:59:59+23:59", 59, 0},
      {"1970-01-01T00:00:00-23:59", 86340, 0},
      {"1990-12-31T23:59:60.5Z", 662688000, 500000000},
      {"1991-01-01T00:59:60+01:00", 662688000, 0},  // still 23:59:60 in UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto instant = parse_rfc3339(c.text);
    ASSERT_TRUE(instant);
    EXPECT_EQ(instant->unix_seconds, c.seconds);
    EXPECT_EQ(instant->nanoseconds, c.nanoseconds);
  }
}

TEST(Rfc3339, RefusesEachBrokenRule) {
  const std::string_view cases[] = {
      "",
      "1985-04-12",              // a date alone
      "23:20:50Z",               // a time alone
      "1985-04-12T23:20:50",     // no offset
      "1985-04-12T23:20:50.52",  // no offset after a fraction
      "1985-04-12 23:20:50Z",    // blank for "T"
      "1985-04-12_23:20:50Z",
      "1985-04-12T23:20Z",      // no seconds
      "85-04-12T23:20:50Z",     // two-digit year
      "01985-04-12T23:20:50Z",  // five-digit year
      "+1985-04-12T23:20:50Z",
      "1985-4-12T23:20:50Z",   // one-digit month
      "1985-04-1T23:20:50Z",   // one-digit day
      "1985-00-12T23:20:50Z",  // month 0
      "1985-13-12T23:20:50Z",  // month 13
      "1985-04-00T23:20:50Z",  // day 0
      "1985-01-32T23:20:50Z",  // day 32
      "1985-04-31T23:20:50Z",  // April has 30 days
      "2023-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // century, not a leap year
      "2024-02-30T00:00:00Z",
      "1985-04-12T24:00:00Z",       // hour 24
      "1985-04-12T23:60:00Z",       // minute 60
      "1985-04-12T23:59:61Z",       // second 61
      "1985-04-12T3:20:50Z",        // one-digit hour
      "1990-12-31T23:58:60Z",       // leap second outside the last minute of the day
      "1990-12-31T23:59:60+01:00",  // 22:59:60 in UTC
      "1990-12-31T15:59:60-07:00",  // 22:59:60 in UTC
      "1985-04-12T23:20:50.Z",      // fraction without digits
      "1985-04-12T23:20:50,52Z",    // comma as decimal sign
      "1985-04-12T23:20:50.5aZ",
      "1985-04-12T23:20:50+0800",    // offset without colon
      "1985-04-12T23:20:50+08",      // offset without minutes
      "1985-04-12T23:20:50+8:00",    // one-digit offset hour
      "1985-04-12T23:20:50+24:00",   // offset hour 24
      "1985-04-12T23:20:50+08:60",   // offset minute 60
      "1985-04-12T23:20:50 +08:00",  // blank before the offset
      "1985-04-12T23:20:50UTC",
      "1985-04-12T23:20:50ZZ",  // trailing characters
      "1985-04-12T23:20:50Z ",
      " 1985-04-12T23:20:50Z",
      "1985-04-12T23:20:50Z\n",
      "1985/04/12T23:20:50Z",
      "1985-04-12T23.20.50Z",
      "1985-04-12T23:20:5\xD9\xA0Z",  // an Arabic-Indic zero
  };
  for (auto text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_rfc3339(text));
  }
  EXPECT_FALSE(parse_rfc3339(std::string_view("1985-04-12T23:20:50Z\0", 21)));
}

TEST(Rfc3339, ComparesAsInstants) {
  auto at = [](std::string_view text) { return *parse_rfc3339(text); };
  EXPECT_EQ(at("2024-01-01T02:00:00+02:00"), at("2024-01-01T00:00:00Z"));
  EXPECT_EQ(at("2023-12-31T22:30:00-01:30"), at("2024-01-01T00:00:00Z"));
  EXPECT_LT(at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:00.000000001Z"));
  EXPECT_LT(at("2024-01-01T00:00:00.9Z"), at("2024-01-01T00:00:01Z"));
  EXPECT_GT(at("2024-01-01T01:00:00+00:00"), at("2024-01-01T01:59:59+01:00"));
  EXPECT_LT(at("1990-12-31T23:59:59.5Z"), at("1990-12-31T23:59:60Z"));
  // A long fraction costs one pass, not more.
  std::string long_fraction = "2024-01-01T00:00:00." + std::string(1 << 20, '9') + "Z";
  EXPECT_EQ(parse_rfc3339(long_fraction)->nanoseconds, 999999999u);
}

TEST(Rfc3339, UnixMillisRoundDown) {
  EXPECT_EQ(parse_rfc3339("1985-04-12T23:20:50.5209Z")->unix_millis(), 482196050520);
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.999Z")->unix_millis(), -1);
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.9999Z")->unix_millis(), -1);
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z")->unix_millis(), 0);
}

}  // namespace
}  // namespace norva::base
