#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// The last folder names of the builds the state still names.
std::set<std::string> referenced_version_folders(const LauncherState& state);

// Deletes build folders the state no longer names and reports each on
// standard error; a folder in use stays for a later run. Never fails.
// Without an active build nothing is deleted, unless the state keeps the
// copy of a rolled-back first build: then that copy is all that stays.
void remove_old_versions(const std::filesystem::path& app_root, const LauncherState& state);

// Deletes the copy of a rolled-back first build that the state keeps, before
// another copy would be installed beside it; reported like the clean-up.
void remove_kept_first_build(const std::filesystem::path& app_root, const LauncherState& state);

}  // namespace norva::launcher
