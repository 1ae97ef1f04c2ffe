/*
 * Clears the path for a worker's report, then watches the running worker until it is ready, exits,
 * is cancelled, runs out of time or can't be observed. prepare_report_path belongs before the
 * start, since an old report could otherwise pass for the new one. Deadlines are measured on the
 * base clock, which tests can move, while waits on the process take the platform clock.
 */
#include "launcher/src/graphics/calibration/worker_supervision.h"

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/file_status.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

#ifdef NORVA_TESTING
// Returned by reference so that the test hook writes the very value end_wait reads; it stays in
// force until a test passes nothing.
std::optional<std::chrono::milliseconds>& end_wait_override() {
  static std::optional<std::chrono::milliseconds> wait;
  return wait;
}

std::optional<std::chrono::milliseconds>& grace_override() {
  static std::optional<std::chrono::milliseconds> grace;
  return grace;
}
#endif

std::chrono::milliseconds grace_period() {
#ifdef NORVA_TESTING
  if (grace_override()) return *grace_override();
#endif
  return kWorkerGrace;
}

std::chrono::milliseconds end_wait() {
#ifdef NORVA_TESTING
  if (end_wait_override()) return *end_wait_override();
#endif
  return kWorkerEndWait;
}

bool cancelled(const shared::ProgressWindowState& progress) { return progress.cancel_requested.load(); }

// Report ready while the worker runs: give it up to the grace period to end by itself.
void grace(platform::Process& process, const shared::ProgressWindowState& progress, base::MonotonicTime hard_deadline) {
  const base::MonotonicTime until = base::monotonic_now() + grace_period();
  while (base::monotonic_now() < until && !cancelled(progress) && base::monotonic_now() < hard_deadline) {
    // A wait until the present moment only polls. A failed wait is not taken as an end; the loop
    // goes on until its time is up and the caller ends the worker.
    auto ended = process.wait_until(platform::monotonic_now());
    if (ended && *ended) return;
    pause_on_worker(process, kWorkerGracePoll);
  }
}

}  // namespace

#ifdef NORVA_TESTING
namespace test_hooks {
void set_worker_end_wait(std::optional<std::chrono::milliseconds> wait) { end_wait_override() = wait; }
void set_worker_grace(std::optional<std::chrono::milliseconds> grace) { grace_override() = grace; }
}  // namespace test_hooks
#endif

base::Result<void> prepare_report_path(const std::filesystem::path& report_path, ReportFolder folder) {
  const std::filesystem::path parent = report_path.parent_path();
  // For an own folder only the levels above it are created here. Creating the folder itself this
  // way could accept a link standing at its name, which make_own_folder has to deal with.
  auto made = folder == ReportFolder::own ? platform::create_directories(parent.parent_path())
                                          : platform::create_directories(parent);
  if (made && folder == ReportFolder::own) made = base::make_own_folder(parent);
  if (!made) return std::unexpected(std::move(made.error()));
  const std::string what = std::string(kOldReportNotRemoved) + platform::path_to_utf8(report_path);
  // Whatever stands at the report's name goes, never followed.
  if (auto removed = base::clear_path(report_path); !removed)
    return std::unexpected(std::move(removed.error()).context(what));
  // A deletion left pending by another open handle keeps the name until that handle closes.
  auto left = platform::symlink_status(report_path);
  // A status that can be read means that something still holds the name, even though the removal
  // reported success.
  if (left) return base::fail(what);
  // Only not_found proves the path free; after another error the state is unknown, so it fails
  // too.
  if (left.error().os_kind() != base::OsErrorKind::not_found)
    return std::unexpected(std::move(left.error()).context(what));
  return {};
}

void pause_on_worker(platform::Process& process, std::chrono::milliseconds pause) {
#ifdef NORVA_TESTING
  // A real moment only, so a worker under test still gets to run while time races on.
  if (base::advance_test_clock_if_active(pause)) {
    (void)process.wait_until(platform::monotonic_now() + std::chrono::milliseconds(1));
    return;
  }
#endif
  (void)process.wait_until(platform::monotonic_now() + pause);
}

bool end_worker(platform::Process& process) {
  (void)process.terminate(1);
  // The result of terminate is ignored because the wait decides: an error or an empty value,
  // meaning the time ran out, both give false.
  auto ended = process.wait_until(platform::monotonic_now() + end_wait());
  return ended && ended->has_value();
}

SupervisionEnd supervise_worker(platform::Process& process, const shared::ProgressWindowState& progress,
                                base::MonotonicTime hard_deadline, std::chrono::milliseconds run_duration,
                                const std::function<bool()>& report_ready) {
  const base::MonotonicTime run_deadline = base::monotonic_now() + run_duration;
  // The earlier deadline wins: with a run duration of 20 s and a hard deadline 5 s away, the loop
  // stops after 5 s.
  const base::MonotonicTime limit = std::min(run_deadline, hard_deadline);
  for (;;) {
    // Time is checked before readiness, so a report first seen past the limit no longer counts as
    // ready.
    if (base::monotonic_now() >= limit) {
      const bool abandoned = !end_worker(process);
      // Read after the kill, whose wait may take up to 10 s: a run stopped at 20 s with the hard
      // deadline at 25 s is reported as hard_deadline if ending it took 6 s.
      const auto kind =
          base::monotonic_now() < hard_deadline ? SupervisionEndKind::run_deadline : SupervisionEndKind::hard_deadline;
      return {kind, 0, {}, abandoned};
    }
    if (cancelled(progress)) return {SupervisionEndKind::cancelled, 0, {}, !end_worker(process)};
    // Checked before the exit, so a worker that wrote its report and ended at once still counts as
    // ready. A cancel during the grace only shortens it; the result stays ready.
    if (report_ready()) {
      grace(process, progress, hard_deadline);
      return {SupervisionEndKind::ready, 0, {}, !end_worker(process)};
    }
    auto ended = process.wait_until(platform::monotonic_now());
    if (!ended) return {SupervisionEndKind::supervision_error, 0, ended.error().to_string(), !end_worker(process)};
    if (*ended) return {SupervisionEndKind::exited, **ended, {}, false};
    pause_on_worker(process, kWorkerPoll);
  }
}

std::string exit_outcome(uint32_t code) {
  // The cast makes large codes negative: 0xC0000005 becomes -1073741819, giving
  // "exit--1073741819".
  return std::string(kOutcomeExitPrefix) + std::to_string(static_cast<int32_t>(code));
}

}  // namespace norva::launcher
