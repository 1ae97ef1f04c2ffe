// The backend part of the client's launch contract, and the package's calibration-contract marker.
#pragma once

#include <filesystem>
#include <string_view>

#include "launcher/src/boot/launch_environment.h"
#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

void set_boot_backend_environment(LaunchEnvironment& environment, GraphicsBackend backend);

// True when the package at <package_root>/<relative_dir> holds "norva-graphics-calibration-v11"
// with exactly that text and one line feed.
bool package_declares_calibration_v11(const std::filesystem::path& package_root, std::string_view relative_dir);

}  // namespace norva::launcher
