// One boot of the game client for a build: attempts with one boot token until the client confirms,
// defers or is cancelled, or until nothing is left to try.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/time/clock.h"
#include "launcher/src/boot/boot_graphics.h"
#include "launcher/src/boot/boot_state.h"
#include "launcher/src/boot/graphics_boot_profile.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/state_journal.h"

namespace norva::launcher {

inline constexpr std::chrono::seconds kAttemptDeadline{60};
inline constexpr std::chrono::milliseconds kAttemptPoll{100};
// A client told to end gets this long before its handle is let go.
inline constexpr std::chrono::seconds kTerminateWait{10};
inline constexpr std::string_view kAttemptTimedOut = "boot nao confirmou no prazo de 60 segundos";

// `graphics` answers for the graphics records, calibration and selection; left empty, the boot
// runs as for a package without the calibration contract.
BootResult run_client_boot(const std::filesystem::path& package_root, StateJournal& journal, LauncherState& state,
                           const InstalledBuild& build, bool allow_rollback_boot,
                           std::optional<GraphicsBootProfile> prepared_profile, bool hidden,
                           const BootGraphics& graphics = BootGraphics{});

// The first attempt's profile: the compatibility marker's when it fits the package and the prepared
// profile, else the prepared one, else the legacy dx12 default. Deletes an unusable marker.
void choose_starting_profile(BootState& boot, const std::optional<GraphicsBootProfile>& prepared_profile);

#ifdef NORVA_TESTING
namespace test_hooks {
// Replaces the clock of the attempt deadline and the pause between two polls; empty restores them.
void set_boot_clock(std::function<base::MonotonicTime()> now, std::function<void(std::chrono::milliseconds)> sleep);
}  // namespace test_hooks
#endif

}  // namespace norva::launcher
