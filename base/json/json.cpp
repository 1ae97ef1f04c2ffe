/*
 * Reads JSON text into a Value tree and writes such a tree back as compact text. A
 * recursive-descent parser moves one byte index over the input, stops at the first error and
 * reports it with line and column. A number is held as text plus a kind, so integers go out digit
 * for digit while floats are converted and laid out afresh. Parsing leaves object members in
 * document order with repeats in place; a separate pass sorts them by key and refuses duplicates.
 * Object::set relies on that sorted order, while find does not.
 */
#include "base/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "base/utf8.h"

namespace norva::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Expects a non-empty token that already fits the JSON number grammar. The kind follows from
// spelling and range: 18446744073709551615 is an unsigned integer, one more no longer fits 64 bits
// and becomes floating, and 1.0 is floating because of its point.
Number::Kind classify(std::string_view token) {
  if (token.find_first_of(".eE") != std::string_view::npos) return Number::Kind::floating;
  bool negative = token.front() == '-';
  std::string_view digits = negative ? token.substr(1) : token;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return Number::Kind::floating;
  if (!negative) return Number::Kind::unsigned_integer;
  // "-0" reads as a float, and so does anything below the 64-bit minimum.
  if (magnitude == 0 || magnitude > uint64_t{1} << 63) return Number::Kind::floating;
  return Number::Kind::negative_integer;
}

// Decimal exponent of the first significant digit, to tell an overflow from an
// underflow when the conversion reports a value out of range.
long leading_exponent(std::string_view token) {
  // Traced: "123.4e5" has exponent 5 and three integer digits, so the result is 5 + 3 - 0 - 1 = 7,
  // as in 1.234e7.
  std::size_t e = token.find_first_of("eE");
  std::string_view mantissa = token.substr(0, e);
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view text = token.substr(e + 1);
    // std::from_chars does not accept a leading plus sign, so "e+5" would otherwise leave the
    // exponent at 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Absurdly long exponents saturate; only their sign matters then.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), exponent);
    if (ec == std::errc::result_out_of_range) exponent = text.front() == '-' ? -100000 : 100000;
  }
  std::size_t point = mantissa.find('.');
  std::string_view int_part = mantissa.substr(0, point);
  if (!int_part.empty() && int_part.front() == '-') int_part.remove_prefix(1);
  std::size_t first = int_part.find_first_not_of('0');
  if (first != std::string_view::npos) return exponent + static_cast<long>(int_part.size() - first) - 1;
  // A mantissa of zeros has no significant digit; the very low result puts it on the underflow
  // side.
  if (point == std::string_view::npos) return -100000;
  std::string_view frac = mantissa.substr(point + 1);
  std::size_t nz = frac.find_first_not_of('0');
  if (nz == std::string_view::npos) return -100000;
  // For "0.00012e3" three zeros follow the point, giving 3 - 3 - 1 = -1, as in 1.2e-1.
  return exponent - static_cast<long>(nz) - 1;
}

// Converts a number token; an overflow gives infinity, an underflow zero.
double token_to_double(std::string_view token) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // std::from_chars leaves value untouched when out of range and does not say in which direction,
  // so the token's own exponent decides. Such values lie far from 1, which is why a comparison
  // with 0 is enough: 1e400 becomes infinity and 1e-400 becomes 0.
  if (ec == std::errc::result_out_of_range) {
    bool negative = token.front() == '-';
    double magnitude = leading_exponent(token) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------- Number

Number Number::from_u64(uint64_t value) {
  Number n;
  // The write functions append, so the text has to be emptied first.
  n.text_.clear();
  write_u64(n.text_, value);
  n.kind_ = Kind::unsigned_integer;
  return n;
}

Number Number::from_i64(int64_t value) {
  // Zero and positive values take the unsigned kind, as classify gives for the same digits.
  // Equality compares kinds first, so a 5 made here equals a 5 that was parsed.
  if (value >= 0) return from_u64(static_cast<uint64_t>(value));
  Number n;
  n.text_.clear();
  write_i64(n.text_, value);
  n.kind_ = Kind::negative_integer;
  return n;
}

// NaN and the infinities have no JSON form and give nullopt. The text from write_double contains a
// point or an exponent for every finite value, so it agrees with the floating kind: 3 is stored as
// "3.0".
std::optional<Number> Number::from_double(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  Number n;
  n.text_.clear();
  write_double(n.text_, value);
  n.kind_ = Kind::floating;
  return n;
}

Number Number::from_token(std::string token) {
  Number n;
  // Classification has to come before the move, which gives the token's text away. The grammar is
  // not checked here; the parser does that before it calls.
  n.kind_ = classify(token);
  n.text_ = std::move(token);
  return n;
}

std::optional<uint64_t> Number::to_u64() const {
  if (kind_ != Kind::unsigned_integer) return std::nullopt;
  uint64_t value = 0;
  // The error code can be ignored because the unsigned kind is given only to digits that fit 64
  // bits.
  std::from_chars(text_.data(), text_.data() + text_.size(), value);
  return value;
}

std::optional<int64_t> Number::to_i64() const {
  if (kind_ == Kind::floating) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
  // Unsigned values above 9223372036854775807 end here, since from_chars reports them out of range
  // for int64_t.
  if (ec != std::errc()) return std::nullopt;
  return value;
}

double Number::to_double() const { return token_to_double(text_); }

// Integers can be compared as text because the grammar bars leading zeros, so one value has one
// spelling. Floats are compared by value, making 1.0 equal to 1e0. Different kinds are unequal, so
// 1 and 1.0 differ.
bool operator==(const Number& a, const Number& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == Number::Kind::floating) return a.to_double() == b.to_double();
  return a.text_ == b.text_;
}

// ---------------------------------------------------------------- Object

std::size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }
Object::Members::const_iterator Object::begin() const { return members_.begin(); }
Object::Members::const_iterator Object::end() const { return members_.end(); }

// A linear scan, because parsed members may still be in document order. With a repeated key the
// first one stored is returned.
const Value* Object::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Reuses the const lookup; the cast only takes off the const that as_const added to this non-const
// object.
Value* Object::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

// The binary search needs members already sorted by key, which to_generic ensures for a parsed
// tree. An existing key gets the new value and keeps its key_end; a new key is inserted in its
// sorted place with an empty one.
void Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members_.insert(it, Member{std::move(key), std::move(value), {}});
  }
}

// Appends with no sorting and no check for repeats. sort_members later uses key_end to say where a
// duplicate stands.
void Object::push_back(std::string key, Value value, Position key_end) {
  members_.push_back(Member{std::move(key), std::move(value), key_end});
}

// Members are compared pairwise in stored order, so the same members in another order count as
// unequal. The key_end positions play no part.
bool operator==(const Object& a, const Object& b) {
  return std::equal(a.members_.begin(), a.members_.end(), b.members_.begin(), b.members_.end(),
                    [](const Member& x, const Member& y) { return x.key == y.key && x.value == y.value; });
}

// ---------------------------------------------------------------- Value

Value::Value(double value) {
  // A non-finite value leaves data_ as it was initialised, since from_double gives nothing to
  // store.
  if (auto n = Number::from_double(value)) data_ = std::move(*n);
}
Value::Value(Array value) : data_(std::move(value)) {}
Value::Value(Object value) : data_(std::move(value)) {}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// ---------------------------------------------------------------- Parser

namespace {

// Holds only a view of the text, which must outlive the parse. Each parse function starts with i_
// on the first byte of its construct and, on success, leaves it just past the last. After an error
// the state is not restored, so the whole parse has to be given up.
class Parser {
 public:
  Parser(std::string_view text, int refused_depth) : s_(text), refused_depth_(refused_depth) {}

  // Accepts exactly one value with blanks around it. Empty or blank input is an error, and so is a
  // second value after the first.
  Result<Value> document() {
    skip_blanks();
    if (at_end()) return fail("EOF while parsing a value", s_.size());
    auto value = parse_value();
    if (!value) return value;
    skip_blanks();
    if (!at_end()) return fail("trailing characters", i_);
    return value;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // The one place that steps over a line break, and so the only one that updates line_ and
  // line_start_. Strings cannot carry a raw break, as they reject bytes below 0x20.
  void skip_blanks() {
    while (!at_end()) {
      char c = peek();
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  // Position after `consumed` bytes; values hold no line breaks, so the
  // tracked line is current.
  Position here(std::size_t consumed) const {
    return {static_cast<uint32_t>(line_), static_cast<uint32_t>(consumed - line_start_)};
  }

  // Error at the byte `offset`, counted as consumed (or at the end of the
  // text when there is no such byte).
  std::unexpected<base::Error> fail(std::string_view message, std::size_t offset) const {
    std::size_t stop = std::min(offset + 1, s_.size());
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t k = 0; k < stop; ++k) {
      if (s_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    }
    std::string text(message);
    text += " at line " + std::to_string(line) + " column " + std::to_string(stop - start);
    return std::unexpected(base::Error(std::move(text)));
  }

  // Must not be called at the end of the text, because peek reads s_[i_] unchecked; the callers
  // test at_end first.
  Result<Value> parse_value() {
    std::size_t start = i_;
    Result<Value> value;
    switch (peek()) {
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(std::move(text.error()));
        value = Value(std::move(*text));
        break;
      }
      case '[':
        value = parse_array();
        break;
      case '{':
        value = parse_object();
        break;
      case 't':
        value = parse_literal("true", Value(true));
        break;
      case 'f':
        value = parse_literal("false", Value(false));
        break;
      case 'n':
        value = parse_literal("null", Value());
        break;
      default:
        if (peek() == '-' || is_digit(peek())) {
          value = parse_number();
        } else {
          return fail("expected value", i_);
        }
    }
    if (value) value->set_positions(here(start + 1), here(i_));
    return value;
  }

  // Matches the letters of the word and no further. In "nullx" the literal succeeds and the caller
  // then rejects the x.
  Result<Value> parse_literal(std::string_view word, Value value) {
    for (char expected : word) {
      if (at_end()) return fail("EOF while parsing a value", i_);
      if (peek() != expected) return fail("expected ident", i_);
      ++i_;
    }
    return value;
  }

  // Walks the JSON grammar first and converts afterwards, so the conversion sees only well-formed
  // tokens.
  Result<Value> parse_number() {
    std::size_t start = i_;
    if (peek() == '-') ++i_;
    if (at_end()) return fail("EOF while parsing a value", i_);
    if (peek() == '0') {
      ++i_;
      // A leading zero must stand alone before the point or exponent: 0.5 passes, 01 does not.
      if (!at_end() && is_digit(peek())) return fail("invalid number", i_);
    } else if (is_digit(peek())) {
      skip_digits();
    } else {
      return fail("invalid number", i_);
    }
    if (!at_end() && peek() == '.') {
      ++i_;
      if (auto ok = expect_digits(); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (auto ok = expect_digits(); !ok) return std::unexpected(std::move(ok.error()));
    }
    Number number = Number::from_token(std::string(s_.substr(start, i_ - start)));
    // Overflow is an error, also for a plain integer with hundreds of digits, as classify makes it
    // floating. Underflow is accepted and reads as zero. The offset i_ - 1 is the last byte of the
    // number.
    if (number.kind() == Number::Kind::floating && std::isinf(number.to_double())) {
      return fail("number out of range", i_ - 1);
    }
    return Value(std::move(number));
  }

  void skip_digits() {
    while (!at_end() && is_digit(peek())) ++i_;
  }

  // Requires at least one digit, which rules out "1." and "1e+".
  Result<void> expect_digits() {
    if (at_end()) return fail("EOF while parsing a value", i_);
    if (!is_digit(peek())) return fail("invalid number", i_);
    skip_digits();
    return {};
  }

  Result<std::string> parse_string() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      // Plain bytes are copied in runs rather than singly. A run ends at an ASCII byte or at the
      // end of the text, so it cannot split a valid multi-byte character, and UTF-8 can be checked
      // run by run. The cast to unsigned keeps bytes from 0x80 up from looking like control
      // characters where char is signed.
      std::size_t run = i_;
      while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20) ++i_;
      if (i_ > run) {
        if (auto bad = invalid_utf8(run, i_); bad != i_) return fail("invalid unicode code point", bad);
        out.append(s_.substr(run, i_ - run));
      }
      if (at_end()) return fail("EOF while parsing a string", i_);
      char c = peek();
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      ++i_;
      if (auto ok = parse_escape(out); !ok) return std::unexpected(std::move(ok.error()));
    }
  }

  // Index of the first byte in [from, to) that breaks UTF-8, or `to`.
  std::size_t invalid_utf8(std::size_t from, std::size_t to) const {
    return from + base::utf8_valid_prefix_length(s_.substr(from, to - from));
  }

  // Entered with the backslash already consumed. The escape letter is consumed before the switch,
  // hence the i_ - 1 when an unknown one is reported.
  Result<void> parse_escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string", i_);
    char c = peek();
    ++i_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        return parse_unicode_escape(out);
      default:
        return fail("invalid escape", i_ - 1);
    }
  }

  // Reads exactly four hex digits in either case, so the value is at most 0xFFFF.
  Result<uint32_t> hex4() {
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string", i_);
      char c = peek();
      uint32_t digit = 0;
      if (is_digit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return fail("invalid escape", i_);
      }
      value = value * 16 + digit;
      ++i_;
    }
    return value;
  }

  Result<void> parse_unicode_escape(std::string& out) {
    auto first = hex4();
    if (!first) return std::unexpected(std::move(first.error()));
    uint32_t cp = *first;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
        return fail("unexpected end of hex escape", std::min(i_, s_.size()));
      }
      i_ += 2;
      auto second = hex4();
      if (!second) return std::unexpected(std::move(second.error()));
      if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    base::append_utf8(out, cp);
    return {};
  }

  // Steps over the opening bracket and the blanks after it. The depth that equals the limit is
  // already refused: with a limit of 2, [1] parses and [[1]] fails. The container parsers lower
  // depth_ again when they succeed.
  Result<void> enter() {
    if (++depth_ >= refused_depth_) return fail("recursion limit exceeded", i_);
    ++i_;
    skip_blanks();
    return {};
  }

  Result<Value> parse_array() {
    if (auto ok = enter(); !ok) return std::unexpected(std::move(ok.error()));
    Array items;
    // The empty list is handled before the loop, so that inside the loop a value is required on
    // every pass.
    if (!at_end() && peek() == ']') {
      ++i_;
      --depth_;
      return Value(std::move(items));
    }
    while (true) {
      if (at_end()) return fail("EOF while parsing a list", i_);
      auto item = parse_value();
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_blanks();
      if (at_end()) return fail("EOF while parsing a list", i_);
      if (peek() == ']') break;
      if (peek() != ',') return fail("expected `,` or `]`", i_);
      ++i_;
      skip_blanks();
      // Without this test parse_value would meet the bracket and report "expected value". If the
      // text ends after the comma, the check at the top of the loop reports it.
      if (!at_end() && peek() == ']') return fail("trailing comma", i_);
    }
    ++i_;
    --depth_;
    return Value(std::move(items));
  }

  Result<Value> parse_object() {
    if (auto ok = enter(); !ok) return std::unexpected(std::move(ok.error()));
    Object object;
    if (!at_end() && peek() == '}') {
      ++i_;
      --depth_;
      return Value(std::move(object));
    }
    while (true) {
      if (at_end()) return fail("EOF while parsing an object", i_);
      if (peek() != '"') return fail("key must be a string", i_);
      auto key = parse_string();
      if (!key) return std::unexpected(std::move(key.error()));
      // Taken before the blanks are skipped, as a line break there would move line_ and
      // line_start_ past the key.
      Position key_end = here(i_);
      skip_blanks();
      if (at_end()) return fail("EOF while parsing an object", i_);
      if (peek() != ':') return fail("expected `:`", i_);
      ++i_;
      skip_blanks();
      if (at_end()) return fail("EOF while parsing a value", i_);
      auto value = parse_value();
      if (!value) return value;
      // Repeated keys are kept here, so a caller of plain parse can still see each of them.
      object.push_back(std::move(*key), std::move(*value), key_end);
      skip_blanks();
      if (at_end()) return fail("EOF while parsing an object", i_);
      if (peek() == '}') break;
      if (peek() != ',') return fail("expected `,` or `}`", i_);
      ++i_;
      skip_blanks();
      if (!at_end() && peek() == '}') return fail("trailing comma", i_);
    }
    ++i_;
    --depth_;
    return Value(std::move(object));
  }

  std::string_view s_;
  // Index of the next unread byte.
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  // Index of the current line's first byte; columns are counted from it.
  std::size_t line_start_ = 0;
  int refused_depth_;
  // Number of arrays and objects currently open.
  int depth_ = 0;
};

// Works on the tree in place, from the outside in. On an error the tree is left partly sorted, so
// the caller should drop it.
Result<void> sort_members(Value& value) {
  if (Array* items = value.if_array()) {
    for (Value& item : *items) {
      if (auto ok = sort_members(item); !ok) return ok;
    }
  } else if (Object* object = value.if_object()) {
    auto& members = object->members();
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (k > 0 && members[k].key == members[k - 1].key) {
        std::string message = "duplicate field `" + members[k].key + "`";
        Position at = members[k].key_end;
        if (at.known()) message += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
        return std::unexpected(base::Error(std::move(message)));
      }
      if (auto ok = sort_members(members[k].value); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

Result<Value> parse(std::string_view text, int refused_depth) { return Parser(text, refused_depth).document(); }

bool is_utf8(std::string_view text) { return base::is_valid_utf8(text); }

Result<Value> parse_generic(std::string_view text) {
  auto value = parse(text);
  if (!value) return value;
  return to_generic(std::move(*value));
}

// Takes the value over and returns it with the members of all nested objects sorted and unique,
// the order Object::set needs.
Result<Value> to_generic(Value value) {
  if (auto ok = sort_members(value); !ok) return std::unexpected(std::move(ok.error()));
  return value;
}

void clear_positions(Value& value) {
  value.set_positions({}, {});
  if (Array* items = value.if_array()) {
    for (Value& item : *items) clear_positions(item);
  } else if (Object* object = value.if_object()) {
    for (Member& m : object->members()) {
      // The key's position is stored in the member, not in its value, so the recursive call would
      // not reach it.
      m.key_end = {};
      clear_positions(m.value);
    }
  }
}

// ---------------------------------------------------------------- Writer

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    // Bytes that need no escape, including those from 0x80 up, are left for a bulk copy and not
    // checked as UTF-8. In a"b the quote at index 1 flushes "a" and sets run to 2; the b is copied
    // after the loop.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, k - run));
    run = k + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

void write_u64(std::string& out, uint64_t value) {
  // The largest value has 20 digits, so the conversion cannot run out of room and its error code
  // is not checked.
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

void write_i64(std::string& out, int64_t value) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also catches negative zero, which a test for value < 0 would miss; it is written as
  // -0.0.
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits, then laid out by the decimal point's place:
  // plain for 1e-5 <= x < 1e16, exponent form otherwise.
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // to_chars writes positive exponents with a plus sign, as in 1.5e+03, which from_chars would not
  // accept.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    // Whole numbers: 1500 has digits "15" and point 4, so two zeros are added and the result is
    // 1500.0. The ".0" makes it read back as floating. 1e16 has point 17 and takes the exponent
    // form.
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and point 2.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00012 has digits "12" and point -3, so three zeros go between. 1e-5 has point -4 and is
    // the smallest power of ten written this way.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // The exponent gets no plus sign and no padding, and a single digit gets no point: 1.5e20 and
    // 1e-6.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

// Writes no blanks and keeps members in stored order. The if_ accessors are dereferenced without a
// test because the kind has already been matched.
void write_value(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += *value.if_bool() ? "true" : "false";
      return;
    case Kind::number: {
      const Number& n = *value.if_number();
      // Integers keep their exact text. Floats are normalised through double, so a parsed 1e2
      // comes out as 100.0, and digits beyond double precision are lost.
      if (n.kind() == Number::Kind::floating) {
        write_double(out, n.to_double());
      } else {
        out += n.text();
      }
      return;
    }
    case Kind::string:
      write_string(out, *value.if_string());
      return;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& item : *value.if_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const Member& m : *value.if_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, m.key);
        out += ':';
        write_value(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace norva::json
