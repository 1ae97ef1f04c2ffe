/*
 * Holds the steps between a release decision and a build ready to boot: forming the request,
 * choosing and installing artifacts, and recording the activation. Its last part serves offline
 * starts, where a cached decision that answered a different build may still cover the active one.
 * The artifact lists hold pointers into the decision, so the decision must outlive both the list
 * and the trial result made from it.
 */
#include "launcher/src/flows/release_steps.h"

#include <algorithm>
#include <limits>

#include "base/crypto/token.h"
#include "launcher/src/failure/release_unavailable.h"
#include "launcher/src/install/install_build.h"
#include "launcher/src/release/policy.h"
#include "launcher/src/state/activation.h"

namespace norva::launcher {

ReleaseRequest release_request_for_build(const std::string& installation_id, const InstalledBuild& build) {
  return ReleaseRequest{build_release_identity(), build.version, build.buildId, installation_id};
}

// With no installed build to report, the request carries version "0.0.0" and the fixed bootstrap
// id in its place.
ReleaseRequest bootstrap_release_request(const std::string& installation_id) {
  return ReleaseRequest{build_release_identity(), "0.0.0", std::string(kBootstrapBuildId), installation_id};
}

// The order of the list is the order of trial: the update first, then the fallback, which counts
// only when the active build is blocked. With A active and blocked, update B and fallback C give
// [B, C], while update B and fallback B give [B].
std::vector<const UpdateArtifact*> select_release_artifacts(const DecisionPayload& decision,
                                                            std::string_view active_build_id) {
  std::vector<const UpdateArtifact*> list;
  if (decision.updateArtifact && decision.updateArtifact->buildId != active_build_id)
    list.push_back(&*decision.updateArtifact);
  if (!decision.allowed && decision.fallbackArtifact) {
    const UpdateArtifact& fallback = *decision.fallbackArtifact;
    // The blocked build cannot replace itself, so a fallback naming it adds nothing.
    if (fallback.buildId == active_build_id) return list;
    bool listed = std::any_of(list.begin(), list.end(),
                              [&](const UpdateArtifact* a) { return a->buildId == fallback.buildId; });
    if (!listed) list.push_back(&fallback);
  }
  return list;
}

uint8_t download_percent(uint64_t done, uint64_t expected) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Saturates where the multiplication would wrap, which could otherwise make a huge count show as
  // a small percentage.
  const uint64_t scaled = done > kMax / 100 ? kMax : done * 100;
  // The divisor is at least 1, so an unknown size of 0 does not divide by zero: 0 of 0 gives 0,
  // and 5 of 0 gives 500, capped to 100. 50 of 200 gives 25.
  return static_cast<uint8_t>(std::min<uint64_t>(scaled / std::max<uint64_t>(expected, 1), 100));
}

void report_download_progress::operator()(uint64_t done, uint64_t expected) const {
  const uint8_t percent = download_percent(done, expected);
  shared::set_progress_window_status(*window, "Baixando a versao " + version + "... " + std::to_string(percent) + "%",
                                     percent);
}

// Installs without activating: the caller still has to begin the activation and save the state. An
// empty list yields neither an installation nor a failure. Failures before a success are kept too,
// in order of trial.
ArtifactTrials install_first_artifact(const LauncherHttpClients& clients, const std::filesystem::path& app_root,
                                      const std::vector<const UpdateArtifact*>& artifacts,
                                      shared::ProgressWindow& window) {
  ArtifactTrials trials;
  for (const UpdateArtifact* artifact : artifacts) {
    auto installed = install_build(app_root, clients.defaultClient, *artifact,
                                   report_download_progress{artifact->version, &window});
    if (installed) {
      trials.installed.emplace(artifact, std::move(*installed));
      break;
    }
    trials.failures.push_back(artifact->buildId + ": " + installed.error().to_string());
  }
  return trials;
}

std::string join_failures(const std::vector<std::string>& failures) {
  std::string joined;
  for (const auto& failure : failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  return joined;
}

base::Error offline_authorization_error(const base::Error& online_error, std::string_view refusal) {
  return base::Error(describe_release_unavailable(online_error.to_string(), refusal));
}

void begin_artifact_activation(LauncherState& state, const InstalledPackage& installed,
                               const UpdateArtifact& artifact) {
  // Must come first, since the lines below write through `state.pending`. The change is in memory
  // only until the caller persists the state.
  begin_activation(state, installed.build, base::new_random_token("boot"));
  state.pending->packageSha256 = artifact.sha256;
  state.pending->contentSha256 = installed.contentSha256;
}

namespace {

// The cached decision with every check for the build it answered, for this installation.
base::Result<DecisionPayload> open_cached_decision(const TrustedReleaseKeys& keys, const SignedEnvelope& cached,
                                                   const std::string& installation_id, base::Instant now) {
  // Nothing is read from the decision until its envelope has opened. Success here does not tie the
  // decision to the active build; each caller adds that test itself.
  auto decision = open_signed_envelope(keys, cached);
  if (!decision) return decision;
  // Only the build it answered is taken from the decision; identity and installation must match.
  const ReleaseRequest answered{build_release_identity(), decision->request.currentVersion, decision->request.buildId,
                                installation_id};
  if (auto ok = validate_release_decision(*decision, answered, now, true); !ok)
    return std::unexpected(std::move(ok.error()));
  return decision;
}

// The decision as it applies to a build it did not answer: that build may run, nothing to install.
AppliedDecision applied_to_another_build(DecisionPayload decision) {
  // Read before the field is overwritten, so the original answer survives next to the changed
  // decision. If A was blocked in favour of B, B may run, but the second value stays false and the
  // boot is not allowed to go back to A.
  const bool allowed = decision.allowed;
  decision.decision = "allow";
  decision.allowed = true;
  decision.enforced = false;
  // Without artifacts, select_release_artifacts returns an empty list and the active build is
  // launched as it is.
  decision.updateArtifact.reset();
  decision.fallbackArtifact.reset();
  return AppliedDecision{std::move(decision), allowed};
}

}  // namespace

base::Result<AppliedDecision> cached_decision_vouching_for(const TrustedReleaseKeys& keys, const SignedEnvelope& cached,
                                                           const std::string& installation_id,
                                                           const InstalledBuild& active, base::Instant now) {
  auto decision = open_cached_decision(keys, cached, installation_id, now);
  if (!decision) return std::unexpected(std::move(decision.error()));
  // Passes the build the decision answered as the active one, which repeats the choice made when
  // the update was offered. If it answered A and offered B, it vouches for B; a blocked A with
  // fallback C vouches for C as well.
  const auto offered = select_release_artifacts(*decision, decision->request.buildId);
  const bool vouches = std::any_of(offered.begin(), offered.end(), [&](const UpdateArtifact* a) {
    // The id and the version must both match, so an offer that agrees on only one of them does not
    // count.
    return a->buildId == active.buildId && a->version == active.version;
  });
  if (!vouches) return base::fail("a autorizacao offline nao ofereceu a build ativa");
  return applied_to_another_build(std::move(*decision));
}

base::Result<AppliedDecision> cached_decision_after_rollback(const TrustedReleaseKeys& keys,
                                                             const SignedEnvelope& cached, const LauncherState& state,
                                                             base::Instant now) {
  auto decision = open_cached_decision(keys, cached, state.installationId, now);
  if (!decision) return std::unexpected(std::move(decision.error()));
  // The decision answered the build that was rolled back; only if it allowed that build does it
  // carry over to the earlier one.
  if (!decision->allowed) return base::fail("a autorizacao offline nao permitia voltar a build anterior");
  const std::optional<RolledBackActivation>& rollback = state.lastRollback;
  const bool answered_rolled_back = rollback && rollback->candidate.buildId == decision->request.buildId &&
                                    rollback->candidate.version == decision->request.currentVersion;
  // The empty check on `previous` matters because two empty optionals compare equal. After B is
  // rolled back to A, the decision for B is accepted only while A is both the active and the last
  // good build; once another build is active, it no longer applies.
  if (!answered_rolled_back || !rollback->previous || state.active != rollback->previous ||
      state.lastGood != rollback->previous)
    return base::fail("a autorizacao offline nao respondeu pela build que o rollback substituiu");
  return applied_to_another_build(std::move(*decision));
}

}  // namespace norva::launcher
