/*
 * Sends the boot's lines to the standard error stream and its events to the diagnostics recorder.
 * In test builds an installed sink is asked first and takes the line or event instead. The sinks
 * are shared by the whole process without a lock, so they must not be replaced while another
 * thread reports.
 */
#include "launcher/src/boot/boot_report.h"

#include <utility>

#include "diagnostics/src/boot_gate.h"
#include "diagnostics/src/lib/run.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {

#ifdef NORVA_TESTING
namespace {
// A static inside the function is built at first use, so initialisation order across files does
// not matter.
std::function<void(std::string_view)>& line_sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
std::function<void(const json::Object&, std::string_view)>& event_sink() {
  static std::function<void(const json::Object&, std::string_view)> sink;
  return sink;
}
}  // namespace

namespace test_hooks {
void set_boot_line_sink(std::function<void(std::string_view)> sink) { line_sink() = std::move(sink); }
void set_boot_event_sink(std::function<void(const json::Object&, std::string_view)> sink) {
  event_sink() = std::move(sink);
}
}  // namespace test_hooks
#endif

void write_boot_line(std::string_view line) {
#ifdef NORVA_TESTING
  // The sink gets the line without the line feed.
  if (line_sink()) return line_sink()(line);
#endif
  write_standard_error(std::string(line) + "\n");
}

void record_boot_event(json::Object data, std::string_view build_id) {
#ifdef NORVA_TESTING
  if (event_sink()) return event_sink()(data, build_id);
#endif
  diagnostics::record_launcher_event("boot", json::Value(std::move(data)), build_id);
}

json::Value last_stage_boot_gate(const std::optional<ClientBootStageRecord>& record) {
  // No record, no gate, and a gate refused by the filter below all end as null.
  if (!record || !record->bootGate) return nullptr;
  auto gate = diagnostics::sanitize_boot_gate(*record->bootGate);
  if (!gate) return nullptr;
  return std::move(*gate);
}

}  // namespace norva::launcher
