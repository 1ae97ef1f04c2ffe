// The filter for the client's "bootGate" report before it enters an event.
#pragma once

#include <optional>

#include "base/json/json.h"

namespace norva::diagnostics {

// A new object of the known keys within their bounds, or nothing when a known
// key is malformed, a required one is missing or "policy" and "uiReadiness"
// do not go together. Unknown keys are never copied.
std::optional<json::Value> sanitize_boot_gate(const json::Value& gate);

}  // namespace norva::diagnostics
