/*
 * Boots an installed build with the graphics profile prepared beforehand, then closes the progress
 * window if preparation left one open, and returns the boot's outcome unchanged.
 */
#include "launcher/src/core/prepared_boot.h"

#include <utility>

#include "launcher/src/boot/client_boot.h"
#include "launcher/src/graphics/selection/selection_boot_graphics.h"

namespace norva::launcher {

BootResult boot_prepared_build(const std::filesystem::path& app_root, StateJournal& journal, LauncherState& state,
                               const InstalledBuild& build, bool allowed, GraphicsPreparation preparation) {
  const bool window_open = preparation.window.has_value();
  // The boot keeps a pointer to it, the nested rollback boot included.
  const BootGraphics graphics = selection_boot_graphics();
  BootResult outcome = run_client_boot(app_root, journal, state, build, allowed, std::move(preparation.profile),
                                       window_open, graphics);
  // Closed only after the boot returns, because the boot was told through `window_open` that it is
  // showing.
  if (preparation.window) shared::close_progress_window(std::move(*preparation.window));
  return outcome;
}

}  // namespace norva::launcher
