#include "launcher/src/flows/first_run.h"

#include <string>
#include <utility>

#include "launcher/src/flows/prepared_boot.h"
#include "launcher/src/flows/release_steps.h"
#include "launcher/src/flows/repair.h"
#include "launcher/src/graphics/preparation/graphics_preparation.h"
#include "launcher/src/install/self_update.h"
#include "launcher/src/release/evaluate.h"

namespace norva::launcher {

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
  ArtifactTrials trials = install_first_artifact(clients, app_root, artifacts, window);
  if (!trials.installed) {
    shared::close_progress_window(std::move(window));
    return base::fail("nenhuma versao inicial pode ser instalada: " + join_failures(trials.failures));
  }
  const InstalledBuild build = trials.installed->second;
  shared::set_progress_window_status(window, "Preparando...", std::nullopt);
  begin_artifact_activation(state, build, *trials.installed->first);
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
