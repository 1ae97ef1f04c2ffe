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
void remove_old_versions(const std::filesystem::path& app_root, const LauncherState& state);

}  // namespace norva::launcher
