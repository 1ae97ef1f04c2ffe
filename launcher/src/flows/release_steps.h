// The small steps the update, repair and first-run flows share: the release request for a build,
// the choice of the offered artifacts, their installation with the progress window, and the
// error of a run that could use neither the control plane nor the cached decision.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time/rfc3339.h"
#include "launcher/src/install/install_build.h"
#include "launcher/src/release/decision.h"
#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"
#include "launcher/src/release/release_request.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/signed_envelope.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

// The build id a request names when nothing is installed yet.
inline constexpr std::string_view kBootstrapBuildId = "none-bootstrap";

ReleaseRequest release_request_for_build(const std::string& installation_id, const InstalledBuild& build);

// The request of a repair or a first run: as if nothing were installed.
ReleaseRequest bootstrap_release_request(const std::string& installation_id);

// The update first, then the fallback when the active build is not allowed and the fallback is
// neither the active build nor the update. At most two, in trial order.
std::vector<const UpdateArtifact*> select_release_artifacts(const DecisionPayload& decision,
                                                            std::string_view active_build_id);

// done × 100 / expected (expected 0 counts as 1), saturating, at most 100.
uint8_t download_percent(uint64_t done, uint64_t expected);

// The progress callback of one artifact's installation.
struct report_download_progress {
  std::string version;
  shared::ProgressWindow* window;
  void operator()(uint64_t done, uint64_t expected) const;
};

// The first artifact that installs, or every failure as "<buildId>: <text>" in trial order.
struct ArtifactTrials {
  std::optional<std::pair<const UpdateArtifact*, InstalledPackage>> installed;
  std::vector<std::string> failures;
};
ArtifactTrials install_first_artifact(const LauncherHttpClients& clients, const std::filesystem::path& app_root,
                                      const std::vector<const UpdateArtifact*>& artifacts,
                                      shared::ProgressWindow& window);

std::string join_failures(const std::vector<std::string>& failures);

// Activates a build installed from `artifact`, remembering the package it came from, with a new
// boot token.
void begin_artifact_activation(LauncherState& state, const InstalledPackage& installed, const UpdateArtifact& artifact);

// A verified decision as the run acts on it, and whether the boot may go back to the build before
// a failed new one: the `allowed` of the signed decision itself, also where the decision is
// applied offline to a build it did not answer.
struct AppliedDecision {
  DecisionPayload decision;
  bool allowRollbackBoot = false;
};

// The cached decision that authorised the update to `active` still vouches for it offline, until
// its offline validity ends: it passes every check for the build it answered, for this
// installation, and it offered `active` as an artifact that build would have installed. The result
// is that decision as it applies to `active`: allowed, nothing more to install; a rollback boot
// only as far as the decision itself allowed its own build. The text of the first check that
// fails otherwise.
base::Result<AppliedDecision> cached_decision_vouching_for(const TrustedReleaseKeys& keys, const SignedEnvelope& cached,
                                                           const std::string& installation_id,
                                                           const InstalledBuild& active, base::Instant now);

// The cached decision answered a build that a rollback has since taken out, and allowed that build,
// and with it the rollback boot of the build before it. Until its offline validity ends it lets
// the build that rollback put back start again, while that build is still the active and the last
// good one, and nothing else: allowed, nothing to install. The text of the first check that fails
// otherwise.
base::Result<AppliedDecision> cached_decision_after_rollback(const TrustedReleaseKeys& keys,
                                                             const SignedEnvelope& cached, const LauncherState& state,
                                                             base::Instant now);

// Only the combined text of both failures; the online chain is not kept as cause.
base::Error offline_authorization_error(const base::Error& online_error, std::string_view refusal);

}  // namespace norva::launcher
