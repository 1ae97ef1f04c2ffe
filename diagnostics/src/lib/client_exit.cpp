/*
 * Turns a client's non-zero exit into one launcher event in the spool. The values are checked
 * together first, and a single refused one ends the call without a trace. Otherwise the exit
 * details become the event's data tree, the identifiers are copied beside it under a new event id,
 * and the event is handed to the spool.
 */
#include "diagnostics/src/lib/client_exit.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "diagnostics/src/lib/event.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/lib/spool.h"

namespace norva::diagnostics {
namespace {

constexpr std::size_t kMinInstallationIdLength = 16;
constexpr std::size_t kMaxIdLength = 128;

// Compares ASCII ranges directly, so the answer does not depend on the locale.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length includes the 8 bytes of "install_", so at least 8 more must follow: "install_1234567"
// has 15 and is refused.
bool valid_installation_id(std::string_view id) {
  return id.size() >= kMinInstallationIdLength && id.size() <= kMaxIdLength && id.starts_with("install_") &&
         std::ranges::all_of(id, [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
}


// A missing startup context is acceptable, but one that is present must validate. Only the form of
// the directory is checked here, not whether it exists.
bool acceptable(const ClientExit& exit) {
  return exit.directory.is_absolute() && valid_installation_id(exit.installationId) &&
         is_prefixed_id(exit.runId, "run") && is_diagnostics_build_id(exit.buildId) && is_graphics_backend_id(exit.backend) &&
         (exit.checkpoint == "boot-confirmed" || exit.checkpoint == "boot-deferred") && exit.processId != 0 &&
         exit.exitCode != 0 && (!exit.startup || validate_startup_context(*exit.startup));
}

json::Value exit_data(const ClientExit& exit) {
  json::Object failure;
  failure.set("checkpoint", exit.checkpoint);
  failure.set("exitCode", exit.exitCode);
  failure.set("processId", exit.processId);
  failure.set("reason", "nonzero-exit");
  failure.set("stage", "runtime-supervision");
  json::Object data;
  data.set("backend", exit.backend);
  data.set("codes", json::Array{});
  data.set("failure", std::move(failure));
  data.set("outcome", "process-exit");
  data.set("software", exit.software);
  return attach_startup_context("runtime-error", std::move(data), exit.startup);
}

}  // namespace

void record_client_exit(ClientExit exit) {
  if (!acceptable(exit)) return;
  Event event;
  event.eventId = new_prefixed_id("evt");
  event.runId = exit.runId;
  event.installationId = exit.installationId;
  event.buildId = exit.buildId;
  event.game = Game::tovrel;
  event.source = "launcher";
  event.kind = "runtime-error";
  event.occurredAtMs = now_unix_ms();
  event.data = exit_data(exit);
  // The observer never creates the diagnostics folder: a run that never made
  // it has nothing to report into.
  (void)spool_launcher_event(exit.directory, event, false);
}

}  // namespace norva::diagnostics
