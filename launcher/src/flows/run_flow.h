// The launcher's one main sequence of stages.
#pragma once

#include "base/error.h"
#include "launcher/src/flows/launch_arguments.h"

namespace norva::launcher {

inline constexpr const char* kSelfcheckToken = "norva-ambervoltic-launcher-selfcheck-ok";
inline constexpr const char* kProductName = "Tovrel";
inline constexpr const char* kUrlScheme = "tovrel";
inline constexpr const char* kClientProfile = "norva-ambervoltic-beta";

base::Result<void> run_launcher(const Arguments& args);

// Makes the installation id visible to every child started later.
void set_installation_id_env(const std::string& installation_id);

}  // namespace norva::launcher
