// Typed JSON records: one declaration per record drives the object form, the
// positional array form and the compact writer.
//
//   struct InstalledBuild { std::string version; std::string buildId; ... };
//   NORVA_RECORD(InstalledBuild, version, buildId, relativeDir, entrypoint);
//
// Members are named exactly as the JSON keys and written in the declared
// order. Presence follows the member type: std::optional reads a missing key
// or null as absent and writes absent as null; everything else is required.
// Options, each one line after NORVA_RECORD, in the record's namespace:
//   NORVA_RECORD_DEFAULTED(T, a, b)   a missing key (or a missing trailing
//                                     element of the array form) keeps the
//                                     member's initial value
//   NORVA_RECORD_ALL_DEFAULTED(T)     the same for every member
//   NORVA_RECORD_OMIT_EMPTY(T, a, b)  an absent optional or an empty list or
//                                     map is left out when written
//   NORVA_RECORD_SKIP_UNKNOWN(T)      undeclared keys are skipped, not refused
//   NORVA_RECORD_READ_ONLY(T, a, b)   read like any member, never written
//
// Reading is strict: an undeclared key, a repeated key (also after null) and a
// missing required key are refused; integers only from plain JSON integers
// within their width; every error names its position in the text. Values
// built in memory have no positions and their errors none either.
//
// Other field types plug in through a JsonTraits<T> specialization with
//   static Result<T> read(const Value&);
//   static void write(std::string& out, const T&);
// using the error helpers below (invalid_type, invalid_value, unknown_variant).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace norva::json {

template <class T>
struct JsonTraits;

// ---------------------------------------------------------------- errors

// How a value shows in an error: "null", "boolean `true`", "integer `5`",
// "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);
// `message` followed by " at line L column C" when the position is known.
base::Error error_at(std::string message, Position position);
// "invalid type: <describe>, expected <expected>" at the value's end.
base::Error invalid_type(const Value& value, std::string_view expected);
// "invalid value: <describe>, expected <expected>" at the value's end.
base::Error invalid_value(const Value& value, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`" at the value's end.
base::Error unknown_variant(const Value& value, std::string_view variant, std::span<const std::string_view> variants);

namespace detail {

base::Error unknown_field(const Member& member, std::span<const std::string_view> names);
base::Error duplicate_field(const Member& member);
base::Error missing_field(std::string_view name, Position position);
base::Error invalid_length(std::size_t count, std::string_view expected, Position position);
base::Error surplus_elements(const Array& items, std::size_t used);

Result<uint64_t> read_unsigned(const Value& value, uint64_t max, std::string_view name);
Result<int64_t> read_signed(const Value& value, int64_t min, int64_t max, std::string_view name);
Result<Value> read_generic(const Value& value);
Result<Value> value_from_text(std::string_view text);
base::Error not_utf8_error(std::string_view type);

template <class T>
constexpr std::string_view struct_name() {
  if constexpr (requires { norva_record_name(static_cast<const T*>(nullptr)); }) {
    return norva_record_name(static_cast<const T*>(nullptr));
  } else {
    return "value";
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr std::string_view integer_name() {
  constexpr std::size_t bits = sizeof(T) * 8;
  if constexpr (std::is_signed_v<T>) {
    if constexpr (bits == 8) return "i8";
    if constexpr (bits == 16) return "i16";
    if constexpr (bits == 32) return "i32";
    if constexpr (bits == 64) return "i64";
  } else {
    if constexpr (bits == 8) return "u8";
    if constexpr (bits == 16) return "u16";
    if constexpr (bits == 32) return "u32";
    if constexpr (bits == 64) return "u64";
  }
}

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <class R, class M>
struct Field {
  using Type = M;
  std::string_view name;
  M R::*member;
};

template <class R, class M>
constexpr Field<R, M> make_field(std::string_view name, M R::*member) {
  return {name, member};
}

}  // namespace detail

template <class T>
concept Record = requires {
  norva_record_fields(static_cast<const T*>(nullptr));
};

// ---------------------------------------------------------------- entry points

// Reads a whole text strictly: only blanks may follow the value.
template <class T>
Result<T> read_record(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return JsonTraits<T>::read(*value);
}

template <class T>
Result<T> read_record_value(const Value& value) {
  return JsonTraits<T>::read(value);
}

template <class T>
void write_record(std::string& out, const T& record) {
  JsonTraits<T>::write(out, record);
}

// The record's text. A string that is not UTF-8 (a Linux file name can hold
// any bytes) is refused: the reader would refuse the text, so it must not be
// stored or sent.
template <class T>
Result<std::string> to_json(const T& record) {
  std::string out;
  JsonTraits<T>::write(out, record);
  if (!is_utf8(out)) return std::unexpected(detail::not_utf8_error(detail::struct_name<T>()));
  return out;
}

// The record's text, refused when the record's own reader would refuse it: a
// non-finite float is written as null, which only an optional member takes. For
// stored records, so that no write succeeds with a record its reader refuses.
template <class T>
Result<std::string> to_json_checked(const T& record) {
  auto text = to_json(record);
  if (!text) return text;
  if (auto back = read_record<T>(*text); !back) {
    return std::unexpected(std::move(back.error()).context("registro nao pode ser gravado"));
  }
  return text;
}

// The generic value form (members sorted by key, no positions). Fails when
// the record cannot be written or nests beyond the depth limit.
template <class T>
Result<Value> to_value(const T& record) {
  auto text = to_json(record);
  if (!text) return std::unexpected(std::move(text.error()));
  return detail::value_from_text(*text);
}

// ---------------------------------------------------------------- built-in traits

template <>
struct JsonTraits<bool> {
  static Result<bool> read(const Value& value) {
    if (const bool* b = value.if_bool()) return *b;
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  static void write(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <detail::Integer T>
struct JsonTraits<T> {
  static Result<T> read(const Value& value) {
    constexpr std::string_view name = detail::integer_name<T>();
    if constexpr (std::is_signed_v<T>) {
      auto v = detail::read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<T>(*v);
    } else {
      auto v = detail::read_unsigned(value, std::numeric_limits<T>::max(), name);
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<T>(*v);
    }
  }
  static void write(std::string& out, T value) {
    if constexpr (std::is_signed_v<T>) {
      write_i64(out, value);
    } else {
      write_u64(out, value);
    }
  }
};

template <>
struct JsonTraits<double> {
  static Result<double> read(const Value& value) {
    if (const Number* n = value.if_number()) return n->to_double();
    return std::unexpected(invalid_type(value, "f64"));
  }
  static void write(std::string& out, double value) { write_double(out, value); }
};

template <>
struct JsonTraits<std::string> {
  static Result<std::string> read(const Value& value) {
    if (const std::string* s = value.if_string()) return *s;
    return std::unexpected(invalid_type(value, "a string"));
  }
  static void write(std::string& out, const std::string& value) { write_string(out, value); }
};

// A generic subtree: members sorted by key, repeated keys refused.
template <>
struct JsonTraits<Value> {
  static Result<Value> read(const Value& value) { return detail::read_generic(value); }
  static void write(std::string& out, const Value& value) { write_value(out, value); }
};

template <class T>
struct JsonTraits<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& value) {
    if (value.is_null()) return std::optional<T>();
    auto v = JsonTraits<T>::read(value);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static void write(std::string& out, const std::optional<T>& value) {
    if (value) {
      JsonTraits<T>::write(out, *value);
    } else {
      out += "null";
    }
  }
};

template <class T>
struct JsonTraits<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& value) {
    const Array* items = value.if_array();
    if (!items) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(items->size());
    for (const Value& item : *items) {
      auto v = JsonTraits<T>::read(item);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
  static void write(std::string& out, const std::vector<T>& value) {
    out += '[';
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (k > 0) out += ',';
      JsonTraits<T>::write(out, value[k]);
    }
    out += ']';
  }
};

// Written in byte order of the keys; a repeated key is refused.
template <class T>
struct JsonTraits<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Value& value) {
    const Object* object = value.if_object();
    if (!object) return std::unexpected(invalid_type(value, "a map"));
    std::map<std::string, T> out;
    for (const Member& m : *object) {
      if (out.contains(m.key)) return std::unexpected(detail::duplicate_field(m));
      auto v = JsonTraits<T>::read(m.value);
      if (!v) return std::unexpected(std::move(v.error()));
      out.emplace(m.key, std::move(*v));
    }
    return out;
  }
  static void write(std::string& out, const std::map<std::string, T>& value) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      JsonTraits<T>::write(out, item);
    }
    out += '}';
  }
};

// ---------------------------------------------------------------- records

namespace detail {

template <class T>
constexpr auto record_fields() {
  return norva_record_fields(static_cast<const T*>(nullptr));
}

template <class T>
inline constexpr auto kFields = record_fields<T>();

template <class T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kFields<T>)>;

template <class T, std::size_t I>
using FieldType = typename std::tuple_element_t<I, std::remove_const_t<decltype(kFields<T>)>>::Type;

template <class A, class B>
constexpr bool same_member(A a, B b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

constexpr bool listed(auto list, auto member) {
  return std::apply([&](auto... listed_member) { return (same_member(listed_member, member) || ...); }, list);
}

template <class T, std::size_t... I>
constexpr bool is_field(auto member, std::index_sequence<I...>) {
  return (same_member(std::get<I>(kFields<T>).member, member) || ...);
}

template <class T>
constexpr bool declares_all(auto list) {
  return std::apply(
      [](auto... listed_member) {
        return (is_field<T>(listed_member, std::make_index_sequence<kFieldCount<T>>{}) && ...);
      },
      list);
}

template <class T>
constexpr bool skips_unknown() {
  return requires { norva_record_skip_unknown(static_cast<const T*>(nullptr)); };
}

template <class T, std::size_t I>
constexpr bool is_defaulted() {
  if constexpr (requires { norva_record_all_defaulted(static_cast<const T*>(nullptr)); }) {
    return true;
  } else if constexpr (requires { norva_record_defaulted(static_cast<const T*>(nullptr)); }) {
    return listed(norva_record_defaulted(static_cast<const T*>(nullptr)), std::get<I>(kFields<T>).member);
  } else {
    return false;
  }
}

template <class T, std::size_t I>
constexpr bool is_read_only() {
  if constexpr (requires { norva_record_read_only(static_cast<const T*>(nullptr)); }) {
    return listed(norva_record_read_only(static_cast<const T*>(nullptr)), std::get<I>(kFields<T>).member);
  } else {
    return false;
  }
}

template <class T, std::size_t I>
constexpr bool omits_empty() {
  if constexpr (requires { norva_record_omit_empty(static_cast<const T*>(nullptr)); }) {
    return listed(norva_record_omit_empty(static_cast<const T*>(nullptr)), std::get<I>(kFields<T>).member);
  } else {
    return false;
  }
}

// Every member named in an option must be one of the record's fields.
template <class T>
constexpr bool options_name_fields() {
  bool ok = true;
  if constexpr (requires { norva_record_defaulted(static_cast<const T*>(nullptr)); }) {
    ok = ok && declares_all<T>(norva_record_defaulted(static_cast<const T*>(nullptr)));
  }
  if constexpr (requires { norva_record_omit_empty(static_cast<const T*>(nullptr)); }) {
    ok = ok && declares_all<T>(norva_record_omit_empty(static_cast<const T*>(nullptr)));
  }
  if constexpr (requires { norva_record_read_only(static_cast<const T*>(nullptr)); }) {
    ok = ok && declares_all<T>(norva_record_read_only(static_cast<const T*>(nullptr)));
  }
  return ok;
}

template <class T, std::size_t... I>
constexpr auto field_names(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(kFields<T>).name...};
}

template <class T>
constexpr bool names_unique() {
  constexpr auto names = field_names<T>(std::make_index_sequence<kFieldCount<T>>{});
  for (std::size_t a = 0; a < names.size(); ++a) {
    for (std::size_t b = a + 1; b < names.size(); ++b) {
      if (names[a] == names[b]) return false;
    }
  }
  return true;
}

template <class M>
bool is_empty_value(const M& value) {
  if constexpr (IsOptional<M>::value) {
    return !value.has_value();
  } else {
    static_assert(
        requires { value.empty(); }, "only optionals, lists and maps can be left out when empty");
    return value.empty();
  }
}

template <class T>
using FieldReader = Result<void> (*)(T&, const Value&);

template <class T, std::size_t I>
Result<void> read_field(T& out, const Value& value) {
  auto v = JsonTraits<FieldType<T, I>>::read(value);
  if (!v) return std::unexpected(std::move(v.error()));
  out.*(std::get<I>(kFields<T>).member) = std::move(*v);
  return {};
}

// A field left out of the input: optionals become absent, defaulted fields
// keep their initial value, anything else is an error (false).
template <class T, std::size_t I>
bool fill_missing(T& out) {
  if constexpr (IsOptional<FieldType<T, I>>::value) {
    out.*(std::get<I>(kFields<T>).member) = std::nullopt;
    return true;
  } else {
    return is_defaulted<T, I>();
  }
}

template <class T, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
  return std::array<FieldReader<T>, sizeof...(I)>{&read_field<T, I>...};
}

template <class T, std::size_t... I>
constexpr auto missing_fillers(std::index_sequence<I...>) {
  return std::array<bool (*)(T&), sizeof...(I)>{&fill_missing<T, I>...};
}

template <class T, std::size_t... I>
constexpr auto defaulted_flags(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{is_defaulted<T, I>()...};
}

template <class T>
struct RecordTable {
  static constexpr std::size_t kCount = kFieldCount<T>;
  static constexpr auto kSeq = std::make_index_sequence<kCount>{};
  static constexpr auto kNames = field_names<T>(kSeq);
  static constexpr auto kReaders = field_readers<T>(kSeq);
  static constexpr auto kFillers = missing_fillers<T>(kSeq);
  static constexpr auto kDefaulted = defaulted_flags<T>(kSeq);
  static constexpr std::string_view kName = norva_record_name(static_cast<const T*>(nullptr));
};

template <class T>
std::string struct_text() {
  return "struct " + std::string(RecordTable<T>::kName);
}

template <class T>
Result<T> read_object_form(const Value& value, const Object& object) {
  using Table = RecordTable<T>;
  T out{};
  std::array<bool, Table::kCount> seen{};
  for (const Member& m : object) {
    std::size_t index = 0;
    while (index < Table::kCount && Table::kNames[index] != m.key) ++index;
    if (index == Table::kCount) {
      if constexpr (skips_unknown<T>()) continue;
      return std::unexpected(unknown_field(m, Table::kNames));
    }
    if (seen[index]) return std::unexpected(duplicate_field(m));
    seen[index] = true;
    if (auto ok = Table::kReaders[index](out, m.value); !ok) return std::unexpected(std::move(ok.error()));
  }
  for (std::size_t index = 0; index < Table::kCount; ++index) {
    if (!seen[index] && !Table::kFillers[index](out)) {
      return std::unexpected(missing_field(Table::kNames[index], value.end()));
    }
  }
  return out;
}

template <class T>
Result<T> read_array_form(const Value& value, const Array& items) {
  using Table = RecordTable<T>;
  T out{};
  for (std::size_t index = 0; index < Table::kCount; ++index) {
    if (index < items.size()) {
      if (auto ok = Table::kReaders[index](out, items[index]); !ok) return std::unexpected(std::move(ok.error()));
    } else if (!Table::kDefaulted[index] || !Table::kFillers[index](out)) {
      return std::unexpected(invalid_length(
          index, struct_text<T>() + " with " + std::to_string(Table::kCount) + " elements", value.end()));
    }
  }
  if (items.size() > Table::kCount) return std::unexpected(surplus_elements(items, Table::kCount));
  return out;
}

template <class T, std::size_t I>
void write_field(std::string& out, const T& record, bool& first) {
  // A read-only member is never written, so its type needs no writer.
  if constexpr (!is_read_only<T, I>()) {
    constexpr auto field = std::get<I>(kFields<T>);
    const auto& member = record.*(field.member);
    if constexpr (omits_empty<T, I>()) {
      if (is_empty_value(member)) return;
    }
    if (!first) out += ',';
    first = false;
    write_string(out, field.name);
    out += ':';
    JsonTraits<FieldType<T, I>>::write(out, member);
  }
}

template <class T, std::size_t... I>
void write_fields(std::string& out, const T& record, std::index_sequence<I...>) {
  bool first = true;
  (write_field<T, I>(out, record, first), ...);
}

}  // namespace detail

template <Record T>
struct JsonTraits<T> {
  static_assert(detail::options_name_fields<T>(), "a record option names a member that is not a declared field");
  static_assert(detail::names_unique<T>(), "a record declares a field twice");
  static_assert(std::is_default_constructible_v<T>);

  static Result<T> read(const Value& value) {
    if (const Object* object = value.if_object()) return detail::read_object_form<T>(value, *object);
    if (const Array* items = value.if_array()) return detail::read_array_form<T>(value, *items);
    return std::unexpected(invalid_type(value, detail::struct_text<T>()));
  }

  static void write(std::string& out, const T& record) {
    out += '{';
    detail::write_fields(out, record, std::make_index_sequence<detail::kFieldCount<T>>{});
    out += '}';
  }
};

}  // namespace norva::json

// ---------------------------------------------------------------- declaration macros

#define NORVA_JSON_PARENS ()
#define NORVA_JSON_EXPAND(...) \
  NORVA_JSON_EXPAND4(NORVA_JSON_EXPAND4(NORVA_JSON_EXPAND4(NORVA_JSON_EXPAND4(__VA_ARGS__))))
#define NORVA_JSON_EXPAND4(...) \
  NORVA_JSON_EXPAND3(NORVA_JSON_EXPAND3(NORVA_JSON_EXPAND3(NORVA_JSON_EXPAND3(__VA_ARGS__))))
#define NORVA_JSON_EXPAND3(...) \
  NORVA_JSON_EXPAND2(NORVA_JSON_EXPAND2(NORVA_JSON_EXPAND2(NORVA_JSON_EXPAND2(__VA_ARGS__))))
#define NORVA_JSON_EXPAND2(...) \
  NORVA_JSON_EXPAND1(NORVA_JSON_EXPAND1(NORVA_JSON_EXPAND1(NORVA_JSON_EXPAND1(__VA_ARGS__))))
#define NORVA_JSON_EXPAND1(...) __VA_ARGS__
// Applies macro(ctx, x) to every x, separated by commas (up to 256 items).
#define NORVA_JSON_FOR_EACH(macro, ctx, ...) \
  __VA_OPT__(NORVA_JSON_EXPAND(NORVA_JSON_FOR_EACH_STEP(macro, ctx, __VA_ARGS__)))
#define NORVA_JSON_FOR_EACH_STEP(macro, ctx, first, ...) \
  macro(ctx, first) __VA_OPT__(, NORVA_JSON_FOR_EACH_AGAIN NORVA_JSON_PARENS(macro, ctx, __VA_ARGS__))
#define NORVA_JSON_FOR_EACH_AGAIN() NORVA_JSON_FOR_EACH_STEP

#define NORVA_JSON_FIELD(Type, name) ::norva::json::detail::make_field(#name, &Type::name)
#define NORVA_JSON_MEMBER(Type, name) &Type::name

// The declaration functions are found by argument-dependent lookup, so the
// macros work in the record's own namespace.
#define NORVA_RECORD(Type, ...)                                                         \
  [[maybe_unused]] constexpr auto norva_record_fields(const Type*) {                    \
    return ::std::make_tuple(NORVA_JSON_FOR_EACH(NORVA_JSON_FIELD, Type, __VA_ARGS__)); \
  }                                                                                     \
  [[maybe_unused]] constexpr ::std::string_view norva_record_name(const Type*) { return #Type; }

#define NORVA_RECORD_DEFAULTED(Type, ...)                                                \
  [[maybe_unused]] constexpr auto norva_record_defaulted(const Type*) {                  \
    return ::std::make_tuple(NORVA_JSON_FOR_EACH(NORVA_JSON_MEMBER, Type, __VA_ARGS__)); \
  }

#define NORVA_RECORD_ALL_DEFAULTED(Type) \
  [[maybe_unused]] constexpr bool norva_record_all_defaulted(const Type*) { return true; }

#define NORVA_RECORD_OMIT_EMPTY(Type, ...)                                               \
  [[maybe_unused]] constexpr auto norva_record_omit_empty(const Type*) {                 \
    return ::std::make_tuple(NORVA_JSON_FOR_EACH(NORVA_JSON_MEMBER, Type, __VA_ARGS__)); \
  }

#define NORVA_RECORD_READ_ONLY(Type, ...)                                                \
  [[maybe_unused]] constexpr auto norva_record_read_only(const Type*) {                  \
    return ::std::make_tuple(NORVA_JSON_FOR_EACH(NORVA_JSON_MEMBER, Type, __VA_ARGS__)); \
  }

#define NORVA_RECORD_SKIP_UNKNOWN(Type) \
  [[maybe_unused]] constexpr bool norva_record_skip_unknown(const Type*) { return true; }
