// The first start on a computer (or after the state was lost): the channel's current build is
// fetched, activated and launched; without the control plane there is nothing to start.
#pragma once

#include <filesystem>

#include "launcher/src/boot/boot_state.h"
#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/state_journal.h"

namespace norva::launcher {

BootResult bootstrap_first_run(const std::filesystem::path& app_root, const std::filesystem::path& launcher_root,
                               StateJournal& journal, LauncherState& state, const LauncherHttpClients& clients,
                               const TrustedReleaseKeys& keys);

}  // namespace norva::launcher
