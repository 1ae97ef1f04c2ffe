// The second half of a launcher run, entered with launcher.lock held and the state journal open:
// trust anchor and HTTP clients, the pending activation, the early self-update, repair or first
// run, the release decision (or the cached one offline), the installation of an offered build,
// graphics, the supervised boot, the late self-update and the offline authorisation renewal.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/state_journal.h"
#include "platform/file.h"

namespace norva::launcher {

// Takes over the lock and closes it on every end (or earlier, where a stage hands it on).
base::Result<void> run_launch_stages(platform::File lock, const std::filesystem::path& app_root,
                                     const std::filesystem::path& launcher_root, StateJournal& journal,
                                     LauncherState& state, bool repair);

}  // namespace norva::launcher
