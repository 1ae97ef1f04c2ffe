/*
 * Converts launcher state and installed builds to and from JSON, and reads pending activations, by
 * handing each record to the generic record code; a failed read reaches the caller through the
 * returned Result.
 */
#include "launcher/src/core/launcher_state.h"

namespace norva::launcher {

void write_launcher_state(std::string& out, const LauncherState& state) { json::write_record(out, state); }

void write_installed_build(std::string& out, const InstalledBuild& build) { json::write_record(out, build); }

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
