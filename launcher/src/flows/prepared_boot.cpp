/*
 * Splits a graphics preparation into what the client boot needs and what must outlive it. The
 * profile moves into the boot, which learns of the window only through a flag; the window itself
 * stays here and is closed once the boot returns.
 */
#include "launcher/src/flows/prepared_boot.h"

#include <utility>

#include "launcher/src/boot/client_boot.h"
#include "launcher/src/graphics/preparation/selection_boot_graphics.h"

namespace norva::launcher {

BootResult boot_prepared_build(const std::filesystem::path& app_root, StateJournal& journal, LauncherState& state,
                               const InstalledBuild& build, bool allowed, GraphicsPreparation preparation) {
  std::optional<GraphicsBootProfile> profile;
  std::optional<shared::ProgressWindow> window;
  // For any other alternative both stay empty: no profile, and the boot is told there is no
  // window.
  if (auto* ready = std::get_if<GraphicsPreparation::Ready>(&preparation.value)) {
    profile = std::move(ready->profile);
    window = std::move(ready->window);
  }
  // The boot keeps a pointer to it, the nested rollback boot included.
  const BootGraphics graphics = selection_boot_graphics();
  BootResult outcome =
      run_client_boot(app_root, journal, state, build, allowed, std::move(profile), window.has_value(), graphics);
  if (window) shared::close_progress_window(std::move(*window));
  return outcome;
}

}  // namespace norva::launcher
