/*
 * Converts events between their record form and JSON text. Both readers share one path that parses
 * the bytes, insists on an object and fills the requested record; for a full event the data tree
 * is put in key order on the way. The writer emits the record as it stands, without sorting.
 */
#include "diagnostics/src/lib/event.h"

#include <array>
#include <type_traits>
#include <utility>

namespace norva::json {

// The match is exact, including case. kVariants only feeds the error text, so a new game needs an
// entry there and a comparison below.
Result<diagnostics::Game> JsonTraits<diagnostics::Game>::read(const Value& value) {
  static constexpr std::array<std::string_view, 2> kVariants = {"norva", "tovrel"};
  const std::string* text = value.if_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "enum Game"));
  if (*text == "norva") return diagnostics::Game::norva;
  if (*text == "tovrel") return diagnostics::Game::tovrel;
  return std::unexpected(unknown_variant(value, *text, kVariants));
}

// Any value other than norva is written as "tovrel", so a third game needs its own branch here.
void JsonTraits<diagnostics::Game>::write(std::string& out, diagnostics::Game game) {
  out += game == diagnostics::Game::norva ? "\"norva\"" : "\"tovrel\"";
}

}  // namespace norva::json

namespace norva::diagnostics {
namespace {

// Events are objects only; the positional form of records is not taken here.
template <class T>
base::Result<T> read_event_object(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  json::Object* object = value->if_object();
  if (object == nullptr) return std::unexpected(json::invalid_type(*value, json::detail::struct_text<T>()));
  // Metadata skips the sorting because it does not keep the content of "data".
  if constexpr (std::is_same_v<T, Event>) {
    for (json::Member& member : object->members()) {
      if (member.key == "data") member.value = to_event_data(std::move(member.value));
    }
  }
  return json::read_record_value<T>(*value);
}

}  // namespace

json::Value to_event_data(json::Value value) {
  if (json::Array* items = value.if_array()) {
    for (json::Value& item : *items) item = to_event_data(std::move(item));
  } else if (json::Object* object = value.if_object()) {
    // Members are set one by one in a fresh object, which is what orders them and lets a later
    // duplicate replace an earlier one.
    json::Object sorted;
    for (json::Member& member : object->members()) {
      sorted.set(std::move(member.key), to_event_data(std::move(member.value)));
    }
    json::Value result(std::move(sorted));
    // The rebuilt value is new, so it takes over the source positions of the one it replaces.
    result.set_positions(value.begin(), value.end());
    return result;
  }
  return value;
}

std::string write_event_json(const Event& event) {
  std::string out;
  out.reserve(128);
  json::write_record(out, event);
  return out;
}

base::Result<Event> read_event(std::string_view bytes) { return read_event_object<Event>(bytes); }

base::Result<Metadata> read_event_metadata(std::string_view bytes) { return read_event_object<Metadata>(bytes); }

}  // namespace norva::diagnostics
