#include "launcher/src/state/activation.h"

#include <utility>

namespace norva::launcher {

void begin_activation(LauncherState& state, InstalledBuild build, std::string boot_token) {
  // A chain of unconfirmed activations keeps pointing at the build that was
  // active before the first of them, never at an unconfirmed candidate.
  std::optional<InstalledBuild> previous = state.pending ? state.pending->previous : state.active;
  state.pending = PendingActivation{build, std::move(previous), std::move(boot_token), std::nullopt, std::nullopt};
  state.active = std::move(build);
}

std::optional<InstalledBuild> rollback_activation(LauncherState& state) {
  if (!state.pending) return std::nullopt;
  PendingActivation taken = std::move(*state.pending);
  state.pending.reset();
  state.active = taken.previous;
  if (taken.previous) state.lastGood = taken.previous;
  return taken.previous;
}

base::Result<void> confirm_activation(LauncherState& state) {
  if (!state.pending) return base::fail("nao existe ativacao pendente");
  PendingActivation taken = std::move(*state.pending);
  state.pending.reset();
  if (!state.active || *state.active != taken.candidate) return base::fail("estado ativo divergiu da ativacao pendente");
  // A build installed before its install recorded a digest is never checked against one.
  state.confirmedContent.reset();
  if (taken.contentSha256) state.confirmedContent = ConfirmedContent{taken.candidate, *taken.contentSha256};
  state.lastGood = std::move(taken.candidate);
  // A confirmed boot ends whatever an earlier rollback still stood for.
  state.lastRollback.reset();
  return {};
}

}  // namespace norva::launcher
