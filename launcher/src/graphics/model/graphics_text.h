// Text rules shared by the graphics records: build ids, adapter selectors,
// control characters, and a list of texts as JSON.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace norva::launcher {

inline constexpr size_t kMaxGraphicsBuildIdBytes = 96;
inline constexpr size_t kMaxAdapterSelectorBytes = 160;

// 1 to 96 bytes, each an ASCII letter, digit, "+", "-", "." or "_". Unlike the
// install's build-id rule, the first byte may be any of them.
bool is_graphics_build_id_text(std::string_view text);

// 1 to 160 bytes, each an ASCII letter, digit, "-", ".", ":" or "_".
bool is_adapter_selector_text(std::string_view text);

// Whether a character lies below U+0020 or from U+007F to U+009F. The text is
// decoded as UTF-8, so the C1 controls are found as characters, not bytes; a
// text that is not UTF-8 counts as containing one.
bool contains_control_character(std::string_view text);

// A JSON array of the texts as JSON strings, in list order.
json::Value strings_to_json_array(std::span<const std::string> texts);

}  // namespace norva::launcher
