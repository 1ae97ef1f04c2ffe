// The launcher's one main sequence of stages.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "launcher/src/flows/launch_arguments.h"
#include "platform/file.h"

namespace norva::launcher {

inline constexpr const char* kSelfcheckToken = "norva-ambervoltic-launcher-selfcheck-ok";
inline constexpr const char* kProductName = "Tovrel";
inline constexpr const char* kUrlScheme = "tovrel";
inline constexpr const char* kClientProfile = "norva-ambervoltic-beta";

base::Result<void> run_launcher(const Arguments& args);

// Opens "launcher.lock" in the launcher root and takes its whole-file lock, held until the file is
// closed; nothing when another process holds it.
base::Result<std::optional<platform::File>> take_launcher_lock(const std::filesystem::path& launcher_root);

// Makes the installation id visible to every child started later.
void set_installation_id_env(const std::string& installation_id);

}  // namespace norva::launcher
