// Two-step activation of a client build: active at once, confirmed by the
// client's boot or rolled back to the build that ran before.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

void begin_activation(LauncherState& state, InstalledBuild build, std::string boot_token);

// The build active after the rollback, or nothing when none was pending or
// the pending activation had no previous build.
std::optional<InstalledBuild> rollback_activation(LauncherState& state);

// Fails with "nao existe ativacao pendente" or
// "estado ativo divergiu da ativacao pendente"; the pending activation is
// gone from the state in every outcome. A success also drops the record of
// the latest rollback and keeps the candidate's content digest as the
// confirmed build's.
base::Result<void> confirm_activation(LauncherState& state);

}  // namespace norva::launcher
