// The supervised boot of a build after its graphics preparation, which may have left its progress
// window open for the boot.
#pragma once

#include <filesystem>

#include "launcher/src/boot/boot_state.h"
#include "launcher/src/graphics/preparation/graphics_preparation.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/state_journal.h"

namespace norva::launcher {

// A preparation that did not fail: Legacy boots without a profile. Closes the preparation's window
// afterwards, whatever the outcome.
BootResult boot_prepared_build(const std::filesystem::path& app_root, StateJournal& journal, LauncherState& state,
                               const InstalledBuild& build, bool allowed, GraphicsPreparation preparation);

}  // namespace norva::launcher
