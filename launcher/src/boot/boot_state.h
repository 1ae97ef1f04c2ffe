// The state of one boot of run_client_boot, shared by its steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/src/boot/boot_graphics.h"
#include "launcher/src/boot/graphics_boot_profile.h"
#include "launcher/src/boot/launch_attempt.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/state_journal.h"

namespace norva::launcher {

// How a boot ended without an error; failures travel as the error of BootResult instead.
enum class BootEnd : uint8_t { confirmed, deferred, cancelled };
inline std::string_view boot_end_name(BootEnd end) {
  switch (end) {
    case BootEnd::confirmed:
      return "confirmed";
    case BootEnd::deferred:
      return "deferred";
    case BootEnd::cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumeration.
  return "";
}
using BootResult = base::Result<BootEnd>;

inline constexpr std::string_view kStartCode = "NRV-START-001";

// Lives for one run_client_boot call. The journal, state and graphics pointers are borrowed, so
// what they point to must outlive it.
struct BootState {
  std::filesystem::path packageRoot;
  std::filesystem::path launcherRoot;
  StateJournal* journal = nullptr;
  LauncherState* state = nullptr;
  InstalledBuild build;
  bool allowRollbackBoot = false;
  bool hidden = false;
  const BootGraphics* graphics = nullptr;

  // One token serves all attempts of the boot: the pending activation's when there is one,
  // otherwise a fresh random one.
  std::string token;
  std::optional<PendingActivation> pending;
  bool angleComplete = false, nativeComplete = false, skiaComplete = false, calibrationV11 = false;
  GraphicsBootProfile current;
  // Set while current comes from the saved compatibility marker; plan_retry clears it once that
  // profile has failed.
  bool fromCompatibilityMarker = false;
  GraphicsBootMode mode = GraphicsBootMode::normal;
  std::set<GraphicsFeature> noticeFeatures;
  std::vector<BootAttemptFailure> failures;
  FailedRoutes failedRoutes;
  std::string lastCode{kStartCode};
  // Counts launches from 1, and is compared with attemptBudget before each new one.
  uint64_t attempt = 0;
  uint64_t attemptBudget = 0;

  // Dereferences graphics, so that pointer must be set first.
  BootGraphicsCalls gfx() const { return BootGraphicsCalls(*graphics); }
};

}  // namespace norva::launcher
