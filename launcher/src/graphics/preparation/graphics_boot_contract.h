// What the installed package promises about graphics before anything is chosen for it.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// The launcher's own calibration contract version.
inline constexpr uint32_t kLauncherCalibrationVersion = 11;

// Fails with "[NRV-START-001] ..." when the package declares an invalid or a newer contract; a
// package that speaks this launcher's contract or predates the contract passes.
base::Result<void> check_graphics_boot_contract(const std::filesystem::path& app_root, const InstalledBuild& build);

}  // namespace norva::launcher
