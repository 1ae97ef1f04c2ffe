/*
 * Runs one calibration from start to finish on a CalibrationSession, which carries the candidates,
 * journal, history and runners from step to step. The two entry functions build the budget and the
 * session and end in run_calibration_session. There the stored state is loaded first, then come
 * discovery, baseline runs, repeats, the decision and the records. The order matters, since each
 * step reads what earlier ones left in the session. The first error of a step ends the calibration
 * and goes to the caller as it is.
 */
#include "launcher/src/graphics/calibration/calibration_flow.h"

#include "base/time/clock.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/calibration/aa_recovery.h"
#include "launcher/src/graphics/calibration/calibration_discovery.h"
#include "launcher/src/graphics/calibration/calibration_journal_resume.h"
#include "launcher/src/graphics/records/calibration_history.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "shared/src/language.h"

namespace norva::launcher {

base::Result<GraphicsBootProfile> run_calibration_session(CalibrationSession& session) {
  // The set outlives a single session, so entries of an earlier calibration in this process have
  // to go before new baselines are added.
  fresh_baseline_profiles().clear();

  // Comes before the other loads so that the cleaned journal is already on disk if one of them
  // fails. It also settles journalResumed, which picks the first status below.
  if (auto resumed = resume_session_journal(session); !resumed) return std::unexpected(std::move(resumed.error()));

  session.history = read_calibration_history(session.dataFolder);
  // The functional profile and the preferred engine must be known before the discovery order is
  // computed from them.
  auto functional = reconcile_functional_profile(session.dataFolder);
  if (!functional) return std::unexpected(std::move(functional.error()));
  session.functional = std::move(*functional);
  auto preference = migrate_legacy_manual_choice(session.dataFolder);
  if (!preference) return std::unexpected(std::move(preference.error()));
  session.preferredEngine = preference->engineNumber;
  const std::string& dir = session.build.relativeDir;
  session.packages = {angle_package_complete(session.applicationRoot, dir),
                      native_d3d11_package_complete(session.applicationRoot, dir),
                      skia_package_complete(session.applicationRoot, dir)};

  const auto order = discovery_backend_order(session.functional, session.preferredEngine);

  session.progress.show(session.texts[session.journalResumed ? CalibrationText::resume : CalibrationText::prepare],
                        kCalibrationStartPercent);
  // The journal is written again before the first worker starts, so an interruption during
  // discovery finds a current one.
  if (auto written = session.writeJournal(); !written) return std::unexpected(std::move(written.error()));

  if (auto discovered = run_discovery_pass(session, order); !discovered) {
    return std::unexpected(std::move(discovered.error()));
  }

  if (session.functional) {
    // Needs the candidates that discovery has just found, and must precede the ordering, which
    // takes the functional profile into account.
    session.functional = rebind_functional_profile(session.dataFolder, *session.functional, session.journal.discoveries,
                                                   session.candidates);
  }
  order_calibration_candidates(session.candidates, session.build.buildId,
                               candidate_rotation_seed(base::now_unix_ms(), session.history.runSequence),
                               session.functional, session.preferredEngine);

  // A cancel or a spent budget is no error in these passes: they end early, and the decision then
  // defers.
  if (auto baseline = run_baseline_pass(session); !baseline) return std::unexpected(std::move(baseline.error()));
  if (auto repeats = run_repeat_pass(session); !repeats) return std::unexpected(std::move(repeats.error()));
  auto decision = decide_calibration(session);
  if (!decision) return std::unexpected(std::move(decision.error()));
  // The chosen profile is returned only after the records went through, so the caller gets no
  // choice that failed to be recorded.
  if (auto records = write_calibration_records(session, *decision); !records) {
    return std::unexpected(std::move(records.error()));
  }
  return decision->chosen;
}

base::Result<GraphicsBootProfile> graphics_calibration_flow(const std::filesystem::path& application_root,
                                                            const std::filesystem::path& data_folder,
                                                            const InstalledBuild& build, shared::ProgressWindow& window,
                                                            const CalibrationBudget& budget,
                                                            const CalibrationRunners& runners) {
  CalibrationSession session(application_root, data_folder, build, window, budget, runners,
                             calibration_texts(shared::resolve_language()));
  return run_calibration_session(session);
}

base::Result<GraphicsBootProfile> run_graphics_calibration(const std::filesystem::path& application_root,
                                                           const std::filesystem::path& data_folder,
                                                           const InstalledBuild& build, shared::ProgressWindow& window,
                                                           const CalibrationRunners& runners) {
  // The time comes from the runners' clock, so that a replaced clock also governs the deadlines.
  const CalibrationBudget budget = make_calibration_budget(runners.now());
  return graphics_calibration_flow(application_root, data_folder, build, window, budget, runners);
}

}  // namespace norva::launcher
