/*
 * Maps absent text to null by testing presence, never length.
 */
#include "base/json/json_text.h"

namespace norva::json {

Value optional_text_json_value(std::optional<std::string_view> text) {
  if (!text) return Value(nullptr);
  return Value(*text);
}

}  // namespace norva::json
