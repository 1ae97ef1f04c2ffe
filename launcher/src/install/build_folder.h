// Whether an installed build's folder still holds what its install left there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// The digest of what the install wrote into `build`'s folder, when the state recorded one: the
// pending activation's for its candidate, or the confirmed build's.
std::optional<std::string> recorded_content_sha256(const LauncherState& state, const InstalledBuild& build);

// Fails, saying why, when the folder of `build` no longer passes the checks of an adopted package
// (a manifest naming this very build, an entry point that is a file) or, when `content_sha256` is
// given, no longer holds exactly what its install wrote: a file added, removed or changed.
base::Result<void> check_build_folder(const std::filesystem::path& package_root, const InstalledBuild& build,
                                      const std::optional<std::string>& content_sha256);

}  // namespace norva::launcher
