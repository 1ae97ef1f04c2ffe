// The memory of a build that failed its first boots and was rolled back: set by the rollback,
// consulted when the control plane offers builds, so that the same package is not downloaded and
// booted again at every start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/src/release/decision.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// Called with the activation a rollback has just taken out of the state. An activation that came
// from no known package leaves the memory as it was.
void remember_rolled_back_build(LauncherState& state, const PendingActivation& rolled_back);

// Why an activation was rolled back.
enum class RollbackCause : uint8_t {
  failed_boot,       // its boot gave up on it
  no_word_at_start,  // a later start found no receipt of its boot: the launcher or the machine died
  diverged,          // the active build was no longer its candidate
};

// Notes the activation a rollback has just taken out as the state's latest rollback. Only a build
// that failed is remembered: one whose boot gave up on it, or one whose boot left no receipt at two
// start-ups in a row with the same package (the first may have been nothing but a closed launcher;
// a build that takes the launcher or the machine down at every first boot must not loop).
void note_rollback(LauncherState& state, const PendingActivation& rolled_back, RollbackCause cause);

// The copy a rolled-back first build left on disk: while no build is active and that rollback had
// nothing to go back to, it is the one build folder the state still speaks for.
std::optional<InstalledBuild> kept_first_build(const LauncherState& state);

// The same build in the same package; digests are hexadecimal in either case.
bool is_rolled_back_package(const UpdateArtifact& artifact, const RolledBackBuild& remembered);

// What the memory makes of the offered artifacts (in trial order):
// - the remembered package is offered and the active build may run: it is left out (`skipped`);
// - the active build is not allowed: everything stays to be tried, the memory too;
// - something is offered, none of it the remembered package: the memory is to go (`forget`).
struct RolledBackOffer {
  std::vector<const UpdateArtifact*> artifacts;
  std::optional<std::string> skipped;  // the build id left out
  bool forget = false;
};
RolledBackOffer apply_rolled_back_memory(const std::optional<RolledBackBuild>& remembered,
                                         std::vector<const UpdateArtifact*> artifacts, bool active_allowed);

}  // namespace norva::launcher
