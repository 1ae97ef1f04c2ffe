// Parks a confirmed or deferred client for the exit observer: its Spec, its process and a
// verified copy of the launcher to run the observer from, in "diagnostics/runtime-observers".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "launcher/src/boot/observer_handover.h"
#include "platform/process.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxObserverProgramBytes = 32ull * 1024 * 1024;

struct PendingExitObserver {
  platform::Process client;
  Spec spec;
  std::filesystem::path program;  // the copy under runtime-observers
};

// Best effort and silent: after the call the slot owns the client, or its handle was released.
void arm_runtime_exit_observer(platform::Process client, std::string_view installation_id,
                               std::string_view build_id, std::string_view backend, bool software,
                               std::string_view checkpoint);

// Empties the slot; for the process entry after a successful run.
std::optional<PendingExitObserver> take_pending_exit_observer();

#ifdef NORVA_TESTING
namespace test_hooks {
// The file copied as the observer program instead of the running executable (a test program has
// no observer mode of its own).
void set_observer_program_source(std::optional<std::filesystem::path> path);
}  // namespace test_hooks
#endif

}  // namespace norva::launcher
