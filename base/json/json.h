// JSON value tree, strict RFC 8259 parser and compact writer.
//
// Parsed objects keep their members in document order, repeated keys
// included, so that the record layer (base/json/record.h) can refuse repeats with
// the right message. Generic trees (event data, diagnoses) keep members sorted
// by key in byte order; parse_generic and to_generic produce that form.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace norva::json {

using base::Result;

// Arrays and objects nested this deep are refused (one less is read).
inline constexpr int kMaxDepth = 128;

// Where a parsed value began or ended: line counts from 1, column is the
// number of bytes of that line consumed up to and including the byte. A value
// built in memory has line 0 and its errors carry no position.
struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

// A JSON number, kept as its token text.
class Number {
 public:
  // How the number reads: a plain integer within 64 bits, a negative one, or
  // anything else (fraction, exponent, "-0", beyond 64 bits) as a float.
  enum class Kind : uint8_t { unsigned_integer, negative_integer, floating };

  Number() = default;  // 0
  static Number from_u64(uint64_t value);
  static Number from_i64(int64_t value);
  // None for NaN and the infinities.
  static std::optional<Number> from_double(double value);
  // `token` must follow the JSON number grammar.
  static Number from_token(std::string token);

  const std::string& text() const { return text_; }
  Kind kind() const { return kind_; }
  std::optional<uint64_t> to_u64() const;  // unsigned_integer only
  std::optional<int64_t> to_i64() const;   // integers within 64 signed bits
  double to_double() const;                // any number, nearest value

  friend bool operator==(const Number& a, const Number& b);

 private:
  std::string text_ = "0";
  Kind kind_ = Kind::unsigned_integer;
};

enum class Kind : uint8_t { null, boolean, number, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;

// Object members as (key, value) pairs in stored order.
class Object {
 public:
  using Members = std::vector<Member>;

  const Members& members() const { return members_; }
  Members& members() { return members_; }
  std::size_t size() const;
  bool empty() const;
  Members::const_iterator begin() const;
  Members::const_iterator end() const;

  // First member with this key, or null.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // For sorted (generic) objects: replaces the member with this key or inserts
  // it where byte order puts it.
  void set(std::string key, Value value);
  // Appends in document order, as the parser does.
  void push_back(std::string key, Value value, Position key_end = {});

  friend bool operator==(const Object& a, const Object& b);

 private:
  Members members_;
};

class Value {
 public:
  Value() = default;
  // Defined after Member: their bodies need it complete (clang checks).
  Value(std::nullptr_t);
  template <std::same_as<bool> B>
  Value(B value) : data_(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I value)
      : data_(std::is_signed_v<I> ? Number::from_i64(static_cast<int64_t>(value))
                                  : Number::from_u64(static_cast<uint64_t>(value))) {}
  Value(double value);  // NaN and the infinities become null
  Value(Number value);
  Value(std::string value);
  Value(std::string_view value);
  Value(const char* value);
  Value(Array value);
  Value(Object value);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  // Null when the value is of another kind.
  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const Number* if_number() const { return std::get_if<Number>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  Position begin() const { return begin_; }
  Position end() const { return end_; }
  void set_positions(Position begin, Position end) {
    begin_ = begin;
    end_ = end;
  }

  // Compares content; positions are ignored.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
  Position begin_;
  Position end_;
};

struct Member {
  std::string key;
  Value value;
  Position key_end;  // just after the key's closing quote
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(Number value) : data_(std::move(value)) {}
inline Value::Value(std::string value) : data_(std::move(value)) {}
inline Value::Value(std::string_view value) : data_(std::string(value)) {}
inline Value::Value(const char* value) : data_(std::string(value)) {}

// Strict parse of a whole text: objects keep document order and repeats. Arrays and objects
// nested `refused_depth` levels deep are refused; records keep the default.
Result<Value> parse(std::string_view text, int refused_depth = kMaxDepth);
// parse, then to_generic.
Result<Value> parse_generic(std::string_view text);
// Sorts the members of every object by key; a repeated key is refused.
Result<Value> to_generic(Value value);
// Forgets every position, as for a value built in memory.
void clear_positions(Value& value);

// Whether `text` is well-formed UTF-8, as the parser requires of strings.
bool is_utf8(std::string_view text);

// Compact writers. They copy string bytes as they are: text that is not UTF-8
// gives output the parser refuses, so callers that store or send it go
// through record.h's to_json, which checks.
void write_value(std::string& out, const Value& value);
void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, uint64_t value);
void write_i64(std::string& out, int64_t value);
// Shortest form that reads back to the same value; "null" when not finite.
void write_double(std::string& out, double value);

}  // namespace norva::json
