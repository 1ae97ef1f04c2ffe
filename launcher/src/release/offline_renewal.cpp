#include "launcher/src/release/offline_renewal.h"

#include <optional>

#include "launcher/src/release/evaluate.h"
#include "launcher/src/release/policy.h"
#include "launcher/src/state/standard_streams.h"
#include "launcher/src/state/state_journal.h"

namespace norva::launcher {
namespace {

#ifdef NORVA_TESTING
std::function<void()>& unlocked_hook() {
  static std::function<void()> hook;
  return hook;
}
#endif

// Only a committed active build, with no activation waiting for its boot, is worth authorising.
bool renewal_applies(const LauncherState& state) {
  return state.active && !state.pending && state.lastGood && *state.lastGood == *state.active;
}

bool fresh_envelope_passes(const TrustedReleaseKeys& keys, const SignedEnvelope& envelope,
                           const ReleaseRequest& request) {
  return verify_signed_envelope(keys, envelope, request, release_clock_now(), false).has_value();
}

// Steps that may fail; false postpones. The lock is given up for the network exchange, so the
// journal is read again and compared with the run's state before anything is written.
bool fetch_and_store(platform::File& lock, const std::filesystem::path& state_dir, const LauncherState& state,
                     const LauncherHttpClients& clients, const TrustedReleaseKeys& keys,
                     const ReleaseRequest& request) {
  if (!lock.unlock()) return false;
  auto evaluation = evaluate_release(clients, keys, request);
  if (!evaluation || !fresh_envelope_passes(keys, evaluation->envelope, request)) return false;
#ifdef NORVA_TESTING
  if (unlocked_hook()) unlocked_hook()();
#endif
  if (!lock.try_lock_exclusive()) return false;
  auto journal = open_state_journal(state_dir);
  if (!journal || !journal->state || *journal->state != state) return false;
  if (!fresh_envelope_passes(keys, evaluation->envelope, request)) return false;
  LauncherState renewed = *journal->state;
  renewed.cachedDecision = std::move(evaluation->envelope);
  return persist_state(*journal, renewed).has_value();
}

}  // namespace

void renew_offline_authorization(platform::File lock, const std::filesystem::path& state_dir,
                                 const LauncherState& state, const LauncherHttpClients& clients,
                                 const TrustedReleaseKeys& keys) {
  // Closed when this returns, whatever happened, which releases the lock if it is held.
  platform::File held = std::move(lock);
  if (!renewal_applies(state)) return;
  const ReleaseRequest request{build_release_identity(), state.active->version, state.active->buildId,
                               state.installationId};
  if (state.cachedDecision &&
      verify_signed_envelope(keys, *state.cachedDecision, request, release_clock_now(), true)) {
    return;
  }
  if (!fetch_and_store(held, state_dir, state, clients, keys, request)) write_standard_error(kRenewalPostponed);
}

#ifdef NORVA_TESTING
namespace testing {
void set_renewal_unlocked_hook(std::function<void()> hook) { unlocked_hook() = std::move(hook); }
}  // namespace testing
#endif

}  // namespace norva::launcher
