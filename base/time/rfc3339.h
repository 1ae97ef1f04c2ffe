// RFC 3339 date-time texts ("1985-04-12T23:20:50.52Z") read as instants.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace norva::base {

// A point in time: whole seconds since 1970-01-01T00:00:00Z (negative
// before) plus the nanoseconds into that second.
struct Instant {
  int64_t unix_seconds = 0;
  uint32_t nanoseconds = 0;  // 0 to 999999999

  auto operator<=>(const Instant&) const = default;

  // Whole milliseconds since the epoch, rounded down.
  int64_t unix_millis() const { return unix_seconds * 1000 + nanoseconds / 1000000; }
};

// The date-time of RFC 3339 section 5.6: full-date "T" full-time with an
// optional fraction of a second (digits past the ninth are cut off) and "Z"
// or a numeric offset; "t" and "z" may be lower case. The date must exist in
// the proleptic Gregorian calendar. Second 60 is accepted only where a leap
// second can stand, in the last minute of a UTC day, and reads as the first
// second of the next day.
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace norva::base
