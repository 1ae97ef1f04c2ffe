/*
 * Builds the error messages of the record reader and does the part of reading that needs no
 * templates. describe turns a value into a phrase, invalid_type and invalid_value wrap it, and
 * error_at adds the position when there is one. The integer readers check the number's kind before
 * its range, which decides between those two errors. Nothing here keeps state.
 */
#include "base/json/record.h"

#include <cstdio>

namespace norva::json {
namespace {

// A text shown as the reader's messages show texts: quoted, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control
    // characters below.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  // Reached with three names or more; callers deal with an empty list themselves, as it would
  // leave the phrase unfinished.
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += tick(names[k]);
  }
  return out;
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return *value.if_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::number: {
      const Number& n = *value.if_number();
      // Integers show their token, but floats are rewritten: 1e2 shows as 100.0.
      if (n.kind() != Number::Kind::floating) return "integer `" + n.text() + "`";
      std::string out = "floating point `";
      write_double(out, n.to_double());
      return out + "`";
    }
    case Kind::string:
      return "string " + quoted(*value.if_string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return {};
}

base::Error error_at(std::string message, Position position) {
  if (position.known()) {
    message += " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
  }
  return base::Error(std::move(message));
}

base::Error invalid_type(const Value& value, std::string_view expected) {
  // For {"n":"x"} read into a string-refusing field, the position is column 8, the closing quote
  // of the value.
  return error_at("invalid type: " + describe(value) + ", expected " + std::string(expected), value.end());
}

base::Error invalid_value(const Value& value, std::string_view expected) {
  return error_at("invalid value: " + describe(value) + ", expected " + std::string(expected), value.end());
}

// The value supplies only the position; the name shown is the one passed in.
base::Error unknown_variant(const Value& value, std::string_view variant, std::span<const std::string_view> variants) {
  std::string message = "unknown variant `" + std::string(variant) + "`, ";
  message += variants.empty() ? "there are no variants" : "expected " + one_of(variants);
  return error_at(std::move(message), value.end());
}

namespace detail {

base::Error unknown_field(const Member& member, std::span<const std::string_view> names) {
  std::string message = "unknown field `" + member.key + "`, ";
  message += names.empty() ? "there are no fields" : "expected " + one_of(names);
  // Points at the key, not at its value, because the key is what is refused.
  return error_at(std::move(message), member.key_end);
}

base::Error duplicate_field(const Member& member) {
  return error_at("duplicate field `" + member.key + "`", member.key_end);
}

base::Error missing_field(std::string_view name, Position position) {
  // An absent key has no place of its own, so the caller chooses one; the object reader passes the
  // end of the object.
  return error_at("missing field `" + std::string(name) + "`", position);
}

base::Error invalid_length(std::size_t count, std::string_view expected, Position position) {
  return error_at("invalid length " + std::to_string(count) + ", expected " + std::string(expected), position);
}

// Text input reports the first surplus element as trailing characters, where
// it begins; a value built in memory reports the element count.
base::Error surplus_elements(const Array& items, std::size_t used) {
  // Needs used < items.size(), which the array reader checks first. With two fields, [1,2,3] gives
  // trailing characters at column 6, and the same array built in memory gives invalid length 3.
  Position at = items[used].begin();
  if (at.known()) return error_at("trailing characters", at);
  return invalid_length(items.size(), "fewer elements in array", {});
}

Result<uint64_t> read_unsigned(const Value& value, uint64_t max, std::string_view name) {
  const Number* n = value.if_number();
  // A float is a wrong type even when whole, so 1.0 is refused here.
  if (!n || n->kind() == Number::Kind::floating) return std::unexpected(invalid_type(value, name));
  auto v = n->to_u64();
  // -1 has no unsigned form and 300 exceeds a maximum of 255: both are integers, so the value is
  // at fault and not the type.
  if (!v || *v > max) return std::unexpected(invalid_value(value, name));
  return *v;
}

Result<int64_t> read_signed(const Value& value, int64_t min, int64_t max, std::string_view name) {
  const Number* n = value.if_number();
  if (!n || n->kind() == Number::Kind::floating) return std::unexpected(invalid_type(value, name));
  auto v = n->to_i64();
  // An unsigned token above the signed 64-bit range converts to nothing and is refused here too.
  if (!v || *v < min || *v > max) return std::unexpected(invalid_value(value, name));
  return *v;
}

base::Error not_utf8_error(std::string_view type) {
  return base::Error("invalid unicode code point in " + std::string(type) + ": not written, it would not read back");
}

// to_generic takes its argument by value, so sorting works on a copy and the caller's tree keeps
// its order.
Result<Value> read_generic(const Value& value) { return to_generic(value); }

Result<Value> value_from_text(std::string_view text) {
  auto value = parse_generic(text);
  // The positions refer to an intermediate text the caller never sees, so later errors must not
  // quote them.
  if (value) clear_positions(*value);
  return value;
}

}  // namespace detail
}  // namespace norva::json
