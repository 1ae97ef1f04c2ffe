/*
 * Writes launcher states and installed builds as JSON and reads them, and pending activations,
 * back through the record declarations beside the types.
 */
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

namespace {

template <class T>
base::Result<void> append_record(std::string& out, const T& record) {
  // Serialized into a text of its own first, so that a refused record leaves `out` exactly as it
  // was.
  auto text = json::to_json(record);
  if (!text) return std::unexpected(std::move(text.error()));
  out += *text;
  return {};
}

}  // namespace

base::Result<void> write_launcher_state(std::string& out, const LauncherState& state) {
  return append_record(out, state);
}

base::Result<void> write_installed_build(std::string& out, const InstalledBuild& build) {
  return append_record(out, build);
}

base::Result<LauncherState> read_launcher_state(std::string_view json) {
  return json::read_record<LauncherState>(json);
}

base::Result<PendingActivation> read_pending_activation(std::string_view json) {
  return json::read_record<PendingActivation>(json);
}

base::Result<InstalledBuild> read_installed_build(std::string_view json) {
  return json::read_record<InstalledBuild>(json);
}

}  // namespace norva::launcher
