// Settles, at start-up, an activation that an earlier run left pending: a valid boot receipt of its
// token commits it, a valid stop receipt keeps it pending, anything else rolls it back.
#pragma once

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/state_journal.h"

namespace norva::launcher {

base::Result<void> confirm_pending_activation(StateJournal& journal, LauncherState& state);

}  // namespace norva::launcher
