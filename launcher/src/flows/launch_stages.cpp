#include "launcher/src/flows/launch_stages.h"

#include <optional>
#include <string>
#include <utility>

#include "diagnostics/src/startup.h"
#include "launcher/src/boot/pending_activation.h"
#include "launcher/src/flows/first_run.h"
#include "launcher/src/flows/prepared_boot.h"
#include "launcher/src/flows/relaunch.h"
#include "launcher/src/flows/release_steps.h"
#include "launcher/src/flows/repair.h"
#include "launcher/src/graphics/preparation/graphics_preparation.h"
#include "launcher/src/install/build_folder.h"
#include "launcher/src/install/old_versions.h"
#include "launcher/src/install/self_update.h"
#include "launcher/src/release/evaluate.h"
#include "launcher/src/release/offline_renewal.h"
#include "launcher/src/release/policy.h"
#include "launcher/src/release/rolled_back_build.h"
#include "launcher/src/state/standard_streams.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

struct Run {
  std::optional<platform::File> lock;  // empty once closed or handed on
  fs::path app_root;
  fs::path launcher_root;
  StateJournal& journal;
  LauncherState& state;
  LauncherHttpClients clients;
  TrustedReleaseKeys keys;
};

// The decision for the active build: online (and cached), or the cached one when it still verifies.
base::Result<AppliedDecision> decide(Run& run) {
  const ReleaseRequest request = release_request_for_build(run.state.installationId, *run.state.active);
  auto evaluation = evaluate_release(run.clients, run.keys, request);
  if (evaluation) {
    run.state.cachedDecision = evaluation->envelope;
    if (auto saved = persist_state(run.journal, run.state); !saved) return base::fail(std::move(saved.error()));
    const bool allowed = evaluation->decision.allowed;
    return AppliedDecision{std::move(evaluation->decision), allowed};
  }
  if (!run.state.cachedDecision)
    return base::fail("control plane indisponivel e ainda nao existe autorizacao offline assinada: " +
                      evaluation.error().levels().front());
  const base::Instant now = release_clock_now();
  auto cached = verify_signed_envelope(run.keys, *run.state.cachedDecision, request, now, true);
  if (cached) {
    const bool allowed = cached->allowed;
    return AppliedDecision{std::move(*cached), allowed};
  }
  // An update confirmed after the run that installed it may still have only the decision that
  // offered it in the cache.
  if (auto vouched = cached_decision_vouching_for(run.keys, *run.state.cachedDecision, run.state.installationId,
                                                  *run.state.active, now))
    return vouched;
  // A build put back by a rollback may only have the decision of the build rolled back.
  if (auto returned = cached_decision_after_rollback(run.keys, *run.state.cachedDecision, run.state, now))
    return returned;
  return base::fail(offline_authorization_error(evaluation.error(), cached.error().to_string()));
}

// Leaves out the package of a build rolled back earlier while the control plane still offers it,
// and forgets that build once it offers something else. The player is told why in `notice`, a
// window that stays open while the build that opens instead boots.
base::Result<std::vector<const UpdateArtifact*>> artifacts_to_try(Run& run, const DecisionPayload& decision,
                                                                  std::optional<shared::ProgressWindow>& notice) {
  const InstalledBuild& active = *run.state.active;
  RolledBackOffer offer = apply_rolled_back_memory(
      run.state.rolledBackBuild, select_release_artifacts(decision, active.buildId), decision.allowed);
  if (offer.forget) {
    run.state.rolledBackBuild.reset();
    if (auto saved = persist_state(run.journal, run.state); !saved) return base::fail(std::move(saved.error()));
  }
  if (offer.skipped) {
    const std::string line = "a build " + *offer.skipped + " falhou ao abrir e foi revertida; abrindo a versao " +
                             active.version + " sem baixa-la de novo";
    write_standard_error(line + "\n");
    // Standard error is nowhere to be seen in the windowed program.
    notice = shared::start_progress_window("Tovrel", line, false);
  }
  return std::move(offer.artifacts);
}

// The build to launch: the active one, or the newly installed and activated one.
base::Result<InstalledBuild> install_offered_build(Run& run, const DecisionPayload& decision,
                                                   std::optional<shared::ProgressWindow>& notice) {
  const InstalledBuild& active = *run.state.active;
  auto offered = artifacts_to_try(run, decision, notice);
  if (!offered) return base::fail(std::move(offered.error()));
  const std::vector<const UpdateArtifact*>& artifacts = *offered;
  if (artifacts.empty()) {
    if (!decision.allowed)
      return base::fail("a build ativa foi bloqueada e o control plane nao ofereceu uma substituta diferente");
    return active;
  }
  // One window at a time: the installation shows its own statuses.
  if (notice) shared::close_progress_window(std::move(*notice));
  notice.reset();
  auto window = shared::start_progress_window("Tovrel", "Atualizando...", false);
  ArtifactTrials trials = install_first_artifact(run.clients, run.app_root, artifacts, window);
  if (!trials.installed) {
    shared::close_progress_window(std::move(window));
    const std::string joined = join_failures(trials.failures);
    if (!decision.allowed) return base::fail("nenhum artefato obrigatorio pode ser instalado: " + joined);
    write_standard_error("atualizacao adiada sem bloquear a versao permitida: " + joined + "\n");
    return active;
  }
  InstalledBuild build = trials.installed->second.build;
  diagnostics::set_startup_launch_update();
  shared::set_progress_window_status(window, "Preparando...", std::nullopt);
  begin_artifact_activation(run.state, trials.installed->second, *trials.installed->first);
  if (auto saved = persist_state(run.journal, run.state); !saved) {
    shared::close_progress_window(std::move(window));
    return base::fail(std::move(saved.error()));
  }
  shared::set_progress_window_status(window, "Abrindo o jogo...", std::nullopt);
  shared::close_progress_window(std::move(window));
  return build;
}

// Hands the lock to the renewal, which releases it while it waits on the network.
void renew(Run& run) {
  platform::File lock = std::move(*run.lock);
  run.lock.reset();
  renew_offline_authorization(std::move(lock), run.launcher_root, run.state, run.clients, run.keys);
}

base::Result<void> first_run(Run& run) {
  diagnostics::set_startup_launch_first_install();
  write_standard_error("primeira execucao neste computador: baixando a versao atual do Tovrel...\n");
  auto outcome = bootstrap_first_run(run.app_root, run.launcher_root, run.journal, run.state, run.clients, run.keys);
  if (!outcome) return base::fail(std::move(outcome.error()));
  if (*outcome == BootEnd::confirmed) renew(run);
  return {};
}

// Nothing to do when no update applied; the relaunch's result when this process hands over.
std::optional<base::Result<void>> early_self_update(Run& run, bool repair) {
  auto update = self_update_launcher(run.clients, run.keys, run.state.installationId, run.launcher_root);
  if (!update) {
    write_standard_error("preparo antecipado do launcher adiado: " + update.error().to_string() + "\n");
    diagnostics::set_startup_maintenance_deferred();
    return std::nullopt;
  }
  if (!*update) {
    diagnostics::set_startup_maintenance_checked();
    return std::nullopt;
  }
  write_standard_error("launcher atualizado para " + (*update)->buildId + "; retomando esta mesma abertura\n");
  run.lock.reset();  // the new process takes the lock
  return relaunch_updated_launcher((*update)->executablePath, repair);
}

// The run's end when the active build could not be prepared or booted because its folder is
// damaged (a security program or a cleaner took or changed its files): the installation is repaired
// in this start, as the setup's repair does, and that is the one repair of the start. Nothing when
// the folder is intact: a build that fails for a reason outside its files is never fetched again.
std::optional<base::Result<void>> repair_damaged_build(Run& run, const InstalledBuild& build) {
  if (!run.state.active || *run.state.active != build) return std::nullopt;  // a rollback settled it
  auto intact = check_build_folder(run.app_root, build, recorded_content_sha256(run.state, build));
  if (intact) return std::nullopt;
  write_standard_error("os arquivos da versao " + build.version + " estao danificados (" + intact.error().to_string() +
                       "); reparando a instalacao\n");
  platform::File held = std::move(*run.lock);
  run.lock.reset();
  return run_repair_branch(std::move(held), run.app_root, run.launcher_root, run.journal, run.state, run.clients,
                           run.keys);
}

base::Result<void> update_and_launch(Run& run) {
  auto decided = decide(run);
  if (!decided) return base::fail(std::move(decided.error()));
  std::optional<shared::ProgressWindow> notice;  // closed on every way out
  auto build = install_offered_build(run, decided->decision, notice);
  if (!build) return base::fail(std::move(build.error()));
  GraphicsPreparation preparation = prepare_graphics_for_launch(run.app_root, run.launcher_root, *build);
  if (base::Error* failure = preparation_failure(preparation)) {
    if (notice) shared::close_progress_window(std::move(*notice));
    if (auto repaired = repair_damaged_build(run, *build)) return std::move(*repaired);
    return base::fail(std::move(*failure));
  }
  auto outcome = boot_prepared_build(run.app_root, run.journal, run.state, *build, decided->allowRollbackBoot,
                                     std::move(preparation));
  if (notice) shared::close_progress_window(std::move(*notice));
  if (!outcome) {
    if (auto repaired = repair_damaged_build(run, *build)) return std::move(*repaired);
    return base::fail(std::move(outcome.error()));
  }
  if (*outcome != BootEnd::confirmed) return {};
  try_self_update_launcher(run.clients, run.keys, run.state.installationId, run.launcher_root);
  renew(run);
  return {};
}

}  // namespace

base::Result<void> run_launch_stages(platform::File lock, const fs::path& app_root, const fs::path& launcher_root,
                                     StateJournal& journal, LauncherState& state, bool repair) {
  auto keys = load_release_public_key();
  if (!keys) return base::fail(std::move(keys.error()));
  auto clients = build_http_clients();
  if (!clients) return base::fail(std::move(clients.error().context("nao foi possivel iniciar HTTP seguro")));
  Run run{std::move(lock), app_root, launcher_root, journal, state, std::move(*clients), std::move(*keys)};

  if (auto settled = confirm_pending_activation(journal, state); !settled) return settled;
  if (auto handed_over = early_self_update(run, repair)) return std::move(*handed_over);
  remove_old_versions(app_root, state);
  if (repair) {
    // A repair gives every build a new chance. The copy a failed first boot kept goes with the
    // memory that names it: the repair downloads its build afresh, and no later clean-up would
    // know the old copy as one of ours.
    if (state.rolledBackBuild || state.lastRollback) {
      remove_kept_first_build(app_root, state);
      state.rolledBackBuild.reset();
      state.lastRollback.reset();
      if (auto saved = persist_state(journal, state); !saved) return saved;
    }
    platform::File held = std::move(*run.lock);
    run.lock.reset();
    return run_repair_branch(std::move(held), app_root, launcher_root, journal, state, run.clients, run.keys);
  }
  if (!state.active) return first_run(run);
  return update_and_launch(run);
}

}  // namespace norva::launcher
