#include "launcher/src/flows/first_run.h"

#include <string>
#include <utility>

#include "launcher/src/flows/prepared_boot.h"
#include "launcher/src/flows/release_steps.h"
#include "launcher/src/flows/repair.h"
#include "launcher/src/graphics/preparation/graphics_preparation.h"
#include "launcher/src/install/build_folder.h"
#include "launcher/src/install/old_versions.h"
#include "launcher/src/install/self_update.h"
#include "launcher/src/release/evaluate.h"
#include "launcher/src/release/rolled_back_build.h"

namespace norva::launcher {
namespace {

// The copy a rolled-back first build left, when `artifact` is the package it came from and the copy
// still holds exactly what its install wrote: it boots again without a second download. A copy
// changed since (a file added, removed or altered by something outside the package, which may be
// why its boot failed) is downloaded again instead, which heals it.
std::optional<InstalledPackage> reusable_kept_copy(const std::filesystem::path& app_root, const LauncherState& state,
                                                   const UpdateArtifact& artifact) {
  const std::optional<InstalledBuild> kept = kept_first_build(state);
  const std::optional<std::string> digest = state.lastRollback ? state.lastRollback->packageSha256 : std::nullopt;
  const std::optional<std::string> content = state.lastRollback ? state.lastRollback->contentSha256 : std::nullopt;
  if (!kept || !digest || !content || kept->version != artifact.version ||
      !is_rolled_back_package(artifact, RolledBackBuild{kept->buildId, *digest}))
    return std::nullopt;
  if (!check_build_folder(app_root, *kept, content)) return std::nullopt;
  return InstalledPackage{*kept, *content};
}

}  // namespace

BootResult bootstrap_first_run(const std::filesystem::path& app_root, const std::filesystem::path& launcher_root,
                               StateJournal& journal, LauncherState& state, const LauncherHttpClients& clients,
                               const TrustedReleaseKeys& keys) {
  auto evaluation = evaluate_release(clients, keys, bootstrap_release_request(state.installationId));
  if (!evaluation) return base::fail(std::move(evaluation.error()));
  // Also the first write of a new installation's id.
  state.cachedDecision = evaluation->envelope;
  if (auto saved = persist_state(journal, state); !saved) return base::fail(std::move(saved.error()));

  const auto artifacts = select_release_artifacts(evaluation->decision, kBootstrapBuildId);
  if (artifacts.empty()) return base::fail(channel_without_initial_version_error());

  auto window = shared::start_progress_window("Tovrel", "Preparando a primeira execucao...", false);
  ArtifactTrials trials;
  if (auto copy = reusable_kept_copy(app_root, state, *artifacts.front())) {
    trials.installed.emplace(artifacts.front(), std::move(*copy));
  } else {
    // A build is never kept twice: a copy that cannot serve goes before another is installed.
    remove_kept_first_build(app_root, state);
    trials = install_first_artifact(clients, app_root, artifacts, window);
  }
  if (!trials.installed) {
    shared::close_progress_window(std::move(window));
    return base::fail("nenhuma versao inicial pode ser instalada: " + join_failures(trials.failures));
  }
  const InstalledBuild build = trials.installed->second.build;
  shared::set_progress_window_status(window, "Preparando...", std::nullopt);
  begin_artifact_activation(state, trials.installed->second, *trials.installed->first);
  if (auto saved = persist_state(journal, state); !saved) {
    shared::close_progress_window(std::move(window));
    return base::fail(std::move(saved.error()));
  }
  shared::set_progress_window_status(window, "Abrindo o jogo...", std::nullopt);
  shared::close_progress_window(std::move(window));

  GraphicsPreparation preparation = prepare_graphics_for_launch(app_root, launcher_root, build);
  if (base::Error* failure = preparation_failure(preparation)) return base::fail(std::move(*failure));
  BootResult outcome = boot_prepared_build(app_root, journal, state, build, false, std::move(preparation));
  if (outcome && *outcome == BootEnd::confirmed)
    try_self_update_launcher(clients, keys, state.installationId, launcher_root);
  return outcome;
}

}  // namespace norva::launcher
