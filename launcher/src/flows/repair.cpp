/*
 * Reinstalls the channel's offered build as if nothing were installed, then boots it. The run asks
 * the control plane, installs the package, wipes the graphics calibration, records the activation,
 * prepares graphics and starts the client, and the first failing step ends it with its name added
 * to the error. The in-memory state and its journal are changed only after the install and the
 * wipe have succeeded. The branch function wraps this run, writes its outcome to a result file and
 * renews the offline authorisation only after a confirmed boot.
 */
#include "launcher/src/flows/repair.h"

#include <utility>

#include "base/time/clock.h"
#include "launcher/src/flows/prepared_boot.h"
#include "launcher/src/flows/release_steps.h"
#include "launcher/src/graphics/preparation/graphics_preparation.h"
#include "launcher/src/graphics/records/calibration_clearing.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/install/install_build.h"
#include "launcher/src/release/evaluate.h"
#include "launcher/src/release/offline_renewal.h"
#include "launcher/src/release/rolled_back_build.h"
#include "norva/build_config.h"

namespace norva::launcher {
namespace {

// Puts the step's name around the error as its outermost context, keeping the cause beneath it.
base::Error in_step(base::Error error, const char* step) { return std::move(error.context(step)); }

// Install, wipe and activate; the window is closed by the caller on every path.
base::Result<InstalledBuild> install_and_activate(const std::filesystem::path& app_root,
                                                  const std::filesystem::path& launcher_root, StateJournal& journal,
                                                  LauncherState& state, const LauncherHttpClients& clients,
                                                  const UpdateArtifact& artifact, shared::ProgressWindow& window) {
  // The download comes first, so when it fails the calibration and the recorded state have not
  // been touched here.
  auto installed = install_build(app_root, clients.defaultClient, artifact,
                                 report_download_progress{artifact.version, &window});
  if (!installed) return base::fail(in_step(std::move(installed.error()), "reparo etapa instalar pacote"));
  // Wiped before the activation is recorded: if the wipe fails, the new build does not become the
  // active one.
  if (auto cleared = clear_graphics_calibration(launcher_root); !cleared)
    return base::fail(in_step(std::move(cleared.error()), "reparo etapa limpar calibracao"));
  // Changes the state in memory only; the save below makes it last, and must succeed before the
  // client is started.
  begin_artifact_activation(state, *installed, artifact);
  if (auto saved = persist_state(journal, state); !saved)
    return base::fail(in_step(std::move(saved.error()), "reparo etapa salvar ativacao"));
  return installed->build;
}

}  // namespace

base::Error channel_without_initial_version_error() {
  return base::Error("o canal ainda nao publicou uma versao inicial do Tovrel");
}

// Works on the text of the whole error chain, so rewording a message can change its diagnosis.
std::optional<FailureDiagnosis> classify_run_error(const base::Error& error) {
  return classify_failure_text(error.to_string());
}

BootResult repair_installation(const std::filesystem::path& app_root, const std::filesystem::path& launcher_root,
                               StateJournal& journal, LauncherState& state, const LauncherHttpClients& clients,
                               const TrustedReleaseKeys& keys) {
  // No offline fallback, and the answer is not kept as the cached decision.
  auto evaluation = evaluate_release(clients, keys, bootstrap_release_request(state.installationId));
  if (!evaluation) return base::fail(in_step(std::move(evaluation.error()), "reparo etapa consulta online"));
  // Only the update is considered. A repair does not turn to the fallback artifact.
  if (!evaluation->decision.updateArtifact) return base::fail(channel_without_initial_version_error());
  // Refers into `evaluation`, which has to stay alive until the installation is done.
  const UpdateArtifact& artifact = *evaluation->decision.updateArtifact;
  // A repair the player asked for has forgotten the builds that failed here. One the launcher runs
  // by itself for a damaged build has not: that package would only be downloaded to fail again.
  if (state.rolledBackBuild && is_rolled_back_package(artifact, *state.rolledBackBuild))
    return base::fail(in_step(base::Error("a build " + artifact.buildId +
                                          " falhou ao abrir neste computador e foi revertida; ela nao sera baixada de "
                                          "novo enquanto for a oferecida"),
                              "reparo etapa instalar pacote"));

  auto window = shared::start_progress_window("Tovrel", "Atualizando...", false);
  auto build = install_and_activate(app_root, launcher_root, journal, state, clients, artifact, window);
  // Closed before the result is looked at, so a failed install does not leave the window open.
  shared::close_progress_window(std::move(window));
  if (!build) return base::fail(std::move(build.error()));

  GraphicsPreparation preparation = prepare_graphics_for_launch(app_root, launcher_root, *build);
  // The failure is a pointer into `preparation`; its error may be moved out because this path
  // returns at once.
  if (base::Error* failure = preparation_failure(preparation))
    return base::fail(in_step(std::move(*failure), "reparo etapa preparar graficos"));
  // A failed boot is still an error, while every other end is handed back for the caller to tell
  // apart.
  BootResult outcome = boot_prepared_build(app_root, journal, state, *build, false, std::move(preparation));
  if (!outcome) return base::fail(in_step(std::move(outcome.error()), "reparo etapa confirmar cliente"));
  return outcome;
}

json::Value repair_result_value(const BootResult& outcome, const LauncherState& state, uint64_t recorded_at_unix_ms) {
  // Stays empty after a success or when the text matches no known failure; both diagnosis keys are
  // then written as null.
  std::optional<FailureDiagnosis> diagnosis;
  if (!outcome) diagnosis = classify_run_error(outcome.error());
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
  json::Object result;
  // Read after the run, so after a failed repair it names whatever build the state holds by then,
  // or null if none.
  result.set("activeVersion", text_or_null(state.active ? std::optional(state.active->version) : std::nullopt));
  result.set("failureCheckpoint", text_or_null(diagnosis ? std::optional(diagnosis->checkpoint) : std::nullopt));
  result.set("failureReason", text_or_null(diagnosis ? std::optional(diagnosis->reason) : std::nullopt));
  result.set("launcherBuildId", config::kLauncherBuildIdentity);
  result.set("recordedAtUnixMs", recorded_at_unix_ms);
  result.set("schemaVersion", 1);
  // A run that ended without an error gives the name of its end; an error gives "failed".
  result.set("status", outcome ? std::string(boot_end_name(*outcome)) : std::string("failed"));
  return result;
}

base::Result<void> run_repair_branch(platform::File lock, const std::filesystem::path& app_root,
                                     const std::filesystem::path& launcher_root, StateJournal& journal,
                                     LauncherState& state, const LauncherHttpClients& clients,
                                     const TrustedReleaseKeys& keys) {
  // The lock stays with this function for the whole repair and is passed on only for the renewal.
  BootResult outcome = repair_installation(app_root, launcher_root, journal, state, clients, keys);
  // Nobody reads the file back: a failed write changes nothing for the run.
  (void)write_json_value_file(launcher_root / "repair-result.json",
                              repair_result_value(outcome, state, base::now_unix_ms()));
  // The general repair code is added after the result was written, so the diagnosis in the file is
  // made from the step's own error text.
  if (!outcome) return base::fail(std::move(outcome.error().context(kRepairFailed)));
  // Other ends also count as a successful run, but leave the offline authorisation as it was.
  if (*outcome == BootEnd::confirmed)
    renew_offline_authorization(std::move(lock), launcher_root, state, clients, keys);
  return {};
}

}  // namespace norva::launcher
