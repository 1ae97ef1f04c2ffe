// Compaction: the copy of an oversized or refused event without the bulky,
// optional parts of its data.
#pragma once

#include <optional>

#include "base/json/json.h"
#include "diagnostics/src/lib/event.h"

namespace norva::diagnostics {

// The compacted copy, or nothing when no rule fits the event. The event itself
// is never changed.
std::optional<Event> compact_event(const Event& event);

// Whether a "responsiveness" object holds per-attempt details that compaction
// removes.
bool has_responsiveness_detail(const json::Value& responsiveness);

}  // namespace norva::diagnostics
