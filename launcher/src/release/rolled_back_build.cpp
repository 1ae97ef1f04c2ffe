/*
 * Keeps the launcher's memory of builds that were rolled back and applies it to update offers.
 * note_rollback records each rollback in the state and decides whether the package is remembered;
 * apply_rolled_back_memory later compares offered artifacts with it. A package is identified by
 * build id and digest together, so the same build id with other contents counts as a different
 * package.
 */
#include "launcher/src/release/rolled_back_build.h"

#include <algorithm>

#include "base/text/text.h"

namespace norva::launcher {

// Without a digest the package could not be recognised later, so an earlier memory stays as it is.
void remember_rolled_back_build(LauncherState& state, const PendingActivation& rolled_back) {
  if (!rolled_back.packageSha256) return;
  state.rolledBackBuild = RolledBackBuild{rolled_back.candidate.buildId, *rolled_back.packageSha256};
}

namespace {

// Digests are hexadecimal in either case.
bool same_digest(std::string_view a, std::string_view b) { return base::lower_ascii(a) == base::lower_ascii(b); }

// A missing digest on either side counts as different, which restarts the count of startup
// rollbacks.
bool same_package(const RolledBackActivation& earlier, const PendingActivation& now) {
  return earlier.candidate.buildId == now.candidate.buildId && earlier.packageSha256 && now.packageSha256 &&
         same_digest(*earlier.packageSha256, *now.packageSha256);
}

}  // namespace

// A failed boot is remembered at once, a silent start only from the second time in a row. For the
// same package the count goes 1, then 2, and 2 triggers the memory; a rollback for another cause
// stores 0 and breaks the run.
void note_rollback(LauncherState& state, const PendingActivation& rolled_back, RollbackCause cause) {
  uint32_t startup_rollbacks = 0;
  if (cause == RollbackCause::no_word_at_start) {
    const std::optional<RolledBackActivation>& earlier = state.lastRollback;
    const bool in_a_row = earlier && earlier->startupRollbacks > 0 && same_package(*earlier, rolled_back);
    // Saturates rather than wrapping.
    startup_rollbacks = in_a_row ? std::max(earlier->startupRollbacks, earlier->startupRollbacks + 1) : 1;
  }
  if (cause == RollbackCause::failed_boot || startup_rollbacks >= 2) remember_rolled_back_build(state, rolled_back);
  // Comes last because earlier refers to this field and the count above is read from it.
  state.lastRollback = RolledBackActivation{rolled_back.candidate, rolled_back.previous, rolled_back.packageSha256,
                                            startup_rollbacks, rolled_back.contentSha256};
}

std::optional<InstalledBuild> kept_first_build(const LauncherState& state) {
  // With no active build and no previous one in the last rollback, the rolled-back candidate was
  // the first build.
  if (state.active || !state.lastRollback || state.lastRollback->previous) return std::nullopt;
  return state.lastRollback->candidate;
}

bool is_rolled_back_package(const UpdateArtifact& artifact, const RolledBackBuild& remembered) {
  return artifact.buildId == remembered.buildId && same_digest(artifact.sha256, remembered.packageSha256);
}

RolledBackOffer apply_rolled_back_memory(const std::optional<RolledBackBuild>& remembered,
                                         std::vector<const UpdateArtifact*> artifacts, bool active_allowed) {
  RolledBackOffer offer;
  // Dereferences remembered, so it may run only after the check below has found a value.
  const auto remembered_package = [&](const UpdateArtifact* a) { return is_rolled_back_package(*a, *remembered); };
  if (!remembered || artifacts.empty()) {
    offer.artifacts = std::move(artifacts);
    return offer;
  }
  if (std::none_of(artifacts.begin(), artifacts.end(), remembered_package)) {
    offer.artifacts = std::move(artifacts);
    // The offer has moved on to other packages, so the caller is told to drop the memory. An empty
    // offer returns earlier and does not have this effect.
    offer.forget = true;
    return offer;
  }
  if (active_allowed) {
    // May leave the list empty; skipped then names the build that was held back. When
    // active_allowed is false, the remembered package stays in the offer.
    std::erase_if(artifacts, remembered_package);
    offer.skipped = remembered->buildId;
  }
  offer.artifacts = std::move(artifacts);
  return offer;
}

}  // namespace norva::launcher
