// Graphics preparation before each start of the game client.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "launcher/src/core/launcher_state.h"
#include "launcher/src/graphics/selection/graphics_boot_profile.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

// No profile and no window: the package has no calibration contract and boots without a profile.
struct GraphicsPreparation {
  std::optional<GraphicsBootProfile> profile;
  std::optional<shared::ProgressWindow> window;  // left open for the boot that follows
};

base::Result<GraphicsPreparation> prepare_graphics_for_launch(const std::filesystem::path& app_root,
                                                              const std::filesystem::path& graphics_dir,
                                                              const InstalledBuild& build);

}  // namespace norva::launcher
