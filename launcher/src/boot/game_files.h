// The game's files before a launch: the runtime copy brought in line with the active build.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// On failure the user is asked to close the game, with the runtime copy's error as the cause.
base::Result<void> prepare_game_files(const std::filesystem::path& package_root, const InstalledBuild& active);

}  // namespace norva::launcher
