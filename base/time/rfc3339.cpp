/*
 * Turns a date-time text into seconds and nanoseconds since the epoch in one pass from left to
 * right. parse_rfc3339 hands a single Cursor from field to field, and a field that does not match
 * ends the parse with no value, so nothing is retried. Field ranges are checked as soon as the
 * digits are read; the conversion to a day number waits until the whole text has matched.
 */
#include "base/time/rfc3339.h"

#include <cstddef>

namespace norva::base {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Exactly `count` ASCII digits.
  std::optional<int> digits(size_t count) {
    // pos_ never passes the end, so this subtraction cannot wrap.
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // Moved only once all digits have matched, so a failed call leaves the cursor where it was.
    pos_ += count;
    return value;
  }
  bool take(char c) { return take_any(c, c); }
  bool take_any(char a, char b) {
    if (pos_ >= text_.size() || (text_[pos_] != a && text_[pos_] != b)) return false;
    ++pos_;
    return true;
  }
  bool peek_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` is an index here and must already be known to lie in 1 to 12.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: year -1 gives (-1 - 399) / 400 = -1, which keeps
  // year_of_era in 0 to 399.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: April gives 155
  // / 5 = 31.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + day_of_era - 719468;
}

// The fraction after ".": one or more digits, the first nine kept.
std::optional<uint32_t> parse_fraction(Cursor& cursor) {
  if (!cursor.peek_digit()) return std::nullopt;
  uint32_t nanoseconds = 0;
  int kept = 0;
  while (cursor.peek_digit()) {
    int digit = *cursor.digits(1);
    // Later digits are still consumed, so that the offset comes next; nine digits fit in 32 bits.
    if (kept < 9) {
      nanoseconds = nanoseconds * 10 + static_cast<uint32_t>(digit);
      ++kept;
    }
  }
  // Scales short fractions: "52" is padded with seven zeros to 520000000.
  for (; kept < 9; ++kept) nanoseconds *= 10;
  return nanoseconds;
}

// The offset east of UTC in minutes: "Z", "z" or "+hh:mm" / "-hh:mm".
std::optional<int> parse_offset(Cursor& cursor) {
  if (cursor.take_any('Z', 'z')) return 0;
  // Read before the take, which does not tell which of the two signs it matched.
  char sign = cursor.peek();
  if (!cursor.take_any('+', '-')) return std::nullopt;
  auto hours = cursor.digits(2);
  if (!hours || *hours > 23 || !cursor.take(':')) return std::nullopt;
  auto minutes = cursor.digits(2);
  if (!minutes || *minutes > 59) return std::nullopt;
  int offset = *hours * 60 + *minutes;
  return sign == '-' ? -offset : offset;
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  Cursor cursor(text);
  auto year = cursor.digits(4);
  if (!year || !cursor.take('-')) return std::nullopt;
  auto month = cursor.digits(2);
  if (!month || *month < 1 || *month > 12 || !cursor.take('-')) return std::nullopt;
  auto day = cursor.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!cursor.take_any('T', 't')) return std::nullopt;
  auto hour = cursor.digits(2);
  if (!hour || *hour > 23 || !cursor.take(':')) return std::nullopt;
  auto minute = cursor.digits(2);
  if (!minute || *minute > 59 || !cursor.take(':')) return std::nullopt;
  auto second = cursor.digits(2);
  if (!second || *second > 60) return std::nullopt;
  uint32_t nanoseconds = 0;
  if (cursor.take('.')) {
    auto fraction = parse_fraction(cursor);
    if (!fraction) return std::nullopt;
    nanoseconds = *fraction;
  }
  auto offset = parse_offset(cursor);
  if (!offset || !cursor.at_end()) return std::nullopt;

  int64_t local_minutes = int64_t{*hour} * 60 + *minute;
  if (*second == 60) {
    // The leap second is judged in UTC: 00:59:60+01:00 gives 59 - 60 = -1, which the added 1440
    // wraps to 1439, the last minute of the day before.
    int64_t utc_minute_of_day = ((local_minutes - *offset) % 1440 + 1440) % 1440;
    if (utc_minute_of_day != 1439) return std::nullopt;
  }
  int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + (local_minutes - *offset) * 60 + *second;
  return Instant{seconds, nanoseconds};
}

}  // namespace norva::base
