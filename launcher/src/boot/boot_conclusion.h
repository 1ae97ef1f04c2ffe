// The end of a boot: a confirmed attempt remembers its profile and commits a pending activation;
// a boot that gives up rolls the activation back and may boot the previous build at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "launcher/src/boot/boot_graphics.h"
#include "launcher/src/boot/boot_state.h"

namespace norva::launcher {

inline constexpr std::string_view kRollbackLine = "a build falhou tambem no baseline grafico; rollback automatico";

BootResult confirm_boot(BootState& boot);

// `cause`, when given, stays below the final error (a launch that failed before any process).
BootResult give_up_boot(BootState& boot, std::optional<base::Error> cause = std::nullopt);

// The profile the setup marker saved for this build, when its selection can be reused as it is.
std::optional<GraphicsBootProfile> reusable_saved_boot_profile(const BootGraphicsCalls& graphics,
                                                               const std::filesystem::path& launcher_root,
                                                               std::string_view build_id);

}  // namespace norva::launcher
