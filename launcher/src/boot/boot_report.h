// How a boot speaks: single lines on the error stream and "boot" events in the diagnostics spool.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "launcher/src/boot/boot_stage_log.h"

namespace norva::launcher {

// One line on the error stream; the line feed is added here.
void write_boot_line(std::string_view line);

// A "boot" event with this data for the build.
void record_boot_event(json::Object data, std::string_view build_id);

// The record's boot gate through the diagnostics filter, or null.
json::Value last_stage_boot_gate(const std::optional<ClientBootStageRecord>& record);

#ifdef NORVA_TESTING
namespace test_hooks {
// Receives the boot's lines and events instead of the error stream and the spool; empty restores them.
void set_boot_line_sink(std::function<void(std::string_view)> sink);
void set_boot_event_sink(std::function<void(const json::Object&, std::string_view build_id)> sink);
}  // namespace test_hooks
#endif

}  // namespace norva::launcher
