/*
 * Starts the client with a measurement environment, polls for its report while supervising it, and
 * turns the way supervision ended into an outcome word. The report path is cleared before the
 * start, so a report read later belongs to this run. One check serves both the polling and the
 * final read after an exit or a run timeout. The file is removed before returning, and the caller
 * gets the reading inside the result.
 */
#include "launcher/src/graphics/calibration/measurement_worker.h"

#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/calibration/worker_environment.h"
#include "launcher/src/graphics/calibration/worker_supervision.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

// The reading must hold a report, so callers first make sure its kind is `report`.
std::string success_word(const ReportReading& reading) {
  return std::string(reading.report->success ? kOutcomeConfirmed : kOutcomeRejected);
}

MeasurementRunResult result_of(const SupervisionEnd& end, ReportReading last,
                               const std::function<ReportReading()>& check) {
  MeasurementRunResult result;
  result.abandoned = end.abandoned;
  switch (end.kind) {
    case SupervisionEndKind::ready:
      result.report = std::move(last);
      result.outcome = success_word(result.report);
      break;
    case SupervisionEndKind::exited:
    case SupervisionEndKind::run_deadline:
      // Reads once more, because the worker may have finished its file after the last poll. A
      // valid report then counts even if the run timed out.
      result.report = check();
      if (result.report.kind == ReportReadKind::report) {
        result.outcome = success_word(result.report);
      } else if (result.report.kind == ReportReadKind::no_report) {
        // The exit code or the timeout names the outcome only when there is no report; a malformed
        // one is named by its own failure.
        result.outcome =
            end.kind == SupervisionEndKind::exited ? exit_outcome(end.exitCode) : std::string(kOutcomeTimeout);
      } else {
        result.outcome = std::string(report_outcome_word(result.report.kind));
      }
      break;
    case SupervisionEndKind::hard_deadline:
    case SupervisionEndKind::cancelled:
      // No final read here: the run was cut short from outside, so it is put off rather than
      // judged.
      result.outcome = std::string(kOutcomeDeferred);
      break;
    case SupervisionEndKind::supervision_error:
      result.outcome = std::string(kOutcomeSupervisionError);
      break;
  }
  // Keeps the optional filled exactly when the kind is `report`, so callers may test either.
  if (result.report.kind != ReportReadKind::report) result.report.report.reset();
  return result;
}

}  // namespace

base::Result<MeasurementRunResult> run_measurement_worker(const std::filesystem::path& application_root,
                                                          const std::filesystem::path& data_folder,
                                                          const InstalledBuild& build,
                                                          const shared::ProgressWindowState& progress,
                                                          const MeasurementRunRequest& request) {
  // Comes before any file work, so a run that may not start leaves the data folder untouched.
  if (progress.cancel_requested.load() || base::monotonic_now() >= request.hardDeadline)
    return MeasurementRunResult{std::string(kOutcomeDeferred), {}, false};
  // The request's adapter defaults to null and is dereferenced here, so the caller must set it.
  const GraphicsAdapterCandidate& adapter = *request.adapter;
  const std::filesystem::path report_path =
      calibration_report_path(data_folder, request.backend, adapter.selector, request.sampleCount);
  // Must succeed before the start: an old report left in place could be taken for the new
  // worker's.
  if (auto prepared = prepare_report_path(report_path, ReportFolder::own); !prepared) return std::unexpected(std::move(prepared.error()));
  auto executable = client_executable_for_backend(application_root, build, request.backend);
  if (!executable) return std::unexpected(std::move(executable.error()));
  std::chrono::milliseconds duration = request.runDuration;
  if (request.gameplayRecovery) {
    if (request.sampleCount != 1) return base::fail(std::string(kGameplayRecoveryNeedsAa1));
    // Lowers the limit but never raises it: 35 s becomes 12 s, while 5 s stays 5 s.
    duration = std::min(duration, kGameplayRecoveryCap);
  }
  const LaunchEnvironment env = measurement_worker_environment({.buildId = build.buildId,
                                                                .reportPath = report_path,
                                                                .selector = adapter.selector,
                                                                .kind = adapter.kind,
                                                                .sampleCount = request.sampleCount,
                                                                .backend = request.backend,
                                                                .gameplayRecovery = request.gameplayRecovery});
  auto started = platform::start_process({.program = executable->program,
                                          .environment = env.entries(),
                                          .working_directory = executable->workingDirectory});
  if (!started) {
    return std::unexpected(
        std::move(started.error())
            .context(std::string(kMeasurementStartFailed) + std::string(backend_name(request.backend))));
  }
  const auto check = [&] {
    return read_calibration_report_file(report_path, request.backend, adapter.selector, request.sampleCount);
  };
  ReportReading last;
  const SupervisionEnd end = supervise_worker(started->process, progress, request.hardDeadline, duration, [&] {
    // Stored outside the lambda so that the accepted reading survives the polling. A half-written
    // file is not yet a report, so polling goes on.
    last = check();
    return last.kind == ReportReadKind::report;
  });
  MeasurementRunResult result = result_of(end, std::move(last), check);
  // Must follow result_of, which may still read the file.
  remove_file_with_siblings(report_path);
  return result;
}

}  // namespace norva::launcher
