#pragma once

#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace norva::json {

// Absent gives null; present gives the text as a JSON string (empty stays "").
Value optional_text_json_value(std::optional<std::string_view> text);

}  // namespace norva::json
