/*
 * Runs the real measurement code against a scripted fake client and checks the outcome word, the
 * kind of reading and what is left behind. Each test writes a script saying what the worker does,
 * calls run(), and may inspect starts(), the log of workers that really started. Some tests use
 * real time with wide bounds; those with a ScopedTestClock measure limits on a clock that the
 * supervision loop moves itself. Hooks that change a grace or a wait are global to the process, so
 * each test that sets one puts it back.
 */
#include "launcher/src/graphics/calibration/measurement_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "base/time/clock.h"
#include "launcher/src/graphics/calibration/worker_supervision.h"
#include "launcher/src/graphics/calibration/worker_test_support.h"
#include "launcher/src/graphics/model/report_test_support.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;
using test::LoggedStart;
namespace fs = std::filesystem;

constexpr std::string_view kSelector = "dxgi-luid-0000000000001234";

// Changes the sample count alone, so report_for(2) given to a run at 1 is a sound report with the
// wrong identity.
GraphicsCalibrationReport report_for(uint32_t samples) {
  GraphicsCalibrationReport r = test::qualified_report();
  r.sampleCount = samples;
  return r;
}

class MeasurementWorkerTest : public test::WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    adapter_.selector = std::string(kSelector);
    adapter_.kind = "discrete";
    adapter_.hardwareAdapter = true;
  }
  // The defaults leave every limit far away, so a test passes just the limit it is about.
  base::Result<MeasurementRunResult> run(uint32_t samples = 1, std::chrono::milliseconds duration = 20s,
                                         bool recovery = false, base::MonotonicTime hard = far_deadline()) {
    return run_measurement_worker(app_, data_, build_, progress_,
                                  {.backend = kBackendDx12,
                                   .adapter = &adapter_,
                                   .sampleCount = samples,
                                   .hardDeadline = hard,
                                   .runDuration = duration,
                                   .gameplayRecovery = recovery});
  }
  // Stores a valid report and returns what a script's copy step needs to name it; the worker then
  // writes it as its own.
  std::string good(uint32_t samples = 1) {
    return prepared("good.json", calibration_report_to_json(report_for(samples)));
  }
  // Fixed at one sample, so it names the right file only for runs with the default count.
  fs::path report_path() const { return calibration_report_path(data_, kBackendDx12, adapter_.selector, 1); }

  // The request keeps a pointer to this, so it has to live as long as the run.
  GraphicsAdapterCandidate adapter_;
};

// Every outcome word a worker's behaviour can end in, with the report's failure kind.
TEST_F(MeasurementWorkerTest, WorkerBehaviourEndsInItsOutcomeWord) {
  GraphicsCalibrationReport failed = report_for(1);
  failed.success = false;
  failed.failureDetail = "device lost";
  failed.failureCategory = "device-or-renderer";
  GraphicsCalibrationReport long_details = report_for(1);
  long_details.adapterDetails = std::string(1025, 'd');
  GraphicsCalibrationReport foreign = report_for(2);
  GraphicsCalibrationReport old_contract = report_for(1);
  old_contract.calibrationVersion = 10;
  std::string oversized = calibration_report_to_json(report_for(1));
  // Trailing spaces are valid JSON, so size alone decides: 32769 bytes are refused while the 32768
  // below are accepted. The subtraction is unsigned and relies on the plain report being shorter
  // than that.
  oversized += std::string(32'769 - oversized.size(), ' ');
  std::string at_cap = calibration_report_to_json(report_for(1));
  at_cap += std::string(32'768 - at_cap.size(), ' ');
#ifdef _WIN32
  // The status 0xC0000005 is 3221225477; read as a signed 32-bit number it is 3221225477 -
  // 4294967296 = -1073741819. The word is "exit-" followed by that number, hence the two hyphens.
  const std::string crash_word = "exit--1073741819";
#else
  // A segmentation fault is signal 11, reported in the shell's manner as 128 + 11 = 139.
  const std::string crash_word = "exit-139";
#endif
  struct Case {
    std::string name, steps, outcome;
    ReportReadKind kind;
    std::chrono::milliseconds duration = 20s;
    // The run's deadline passes only once the worker has written this many report bytes.
    std::optional<uintmax_t> deadline_after_bytes = std::nullopt;
  };
  // Each row pairs a worker's steps with the expected word and kind. "half-written-then-hang" has
  // a limit of 30 minutes that passes only after 100 bytes are written, so a slow start cannot
  // turn it into a plain timeout.
  const Case cases[] = {
      {"report-then-exit", "copy " + good() + " | exit 0", "confirmed", ReportReadKind::report},
      {"failed-measurement", "copy " + prepared("failed.json", calibration_report_to_json(failed)) + " | exit 0",
       "rejected", ReportReadKind::report},
      {"report-at-cap", "copy " + prepared("cap.json", at_cap) + " | exit 0", "confirmed", ReportReadKind::report},
      {"exit-code", "exit 3", "exit-3", ReportReadKind::no_report},
      {"exit-zero-no-report", "exit 0", "exit-0", ReportReadKind::no_report},
      {"crash", "crash", crash_word, ReportReadKind::no_report},
      {"hang", "hang", "timeout", ReportReadKind::no_report, 400ms},
      {"oversized", "copy " + prepared("big.json", oversized) + " | exit 0", "invalid-report-bytes",
       ReportReadKind::too_large},
      {"trailing-text", "copy-append trailing " + good() + " | exit 0", "invalid-report-json",
       ReportReadKind::not_a_report},
      {"half-written-then-exit", "copy-head 100 " + good() + " | exit 0", "invalid-report-json",
       ReportReadKind::not_a_report},
      {"half-written-then-hang", "copy-head 100 " + good() + " | hang", "invalid-report-json",
       ReportReadKind::not_a_report, std::chrono::minutes(30), 100},
      {"long-details", "copy " + prepared("details.json", calibration_report_to_json(long_details)) + " | exit 0",
       "invalid-report-adapter-details", ReportReadKind::details_too_long},
      {"other-samples", "copy " + prepared("aa2.json", calibration_report_to_json(foreign)) + " | exit 0",
       "invalid-report-identity", ReportReadKind::wrong_identity},
      {"old-contract", "copy " + prepared("old.json", calibration_report_to_json(old_contract)) + " | exit 0",
       "invalid-report-contract", ReportReadKind::contract_broken},
#ifdef _WIN32
      {"status-code", "exit 0xC0000005", "exit--1073741819", ReportReadKind::no_report},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script("when measure dx12 * 1 * do " + c.steps + "\n");
    const auto timed_run = [&](std::chrono::milliseconds duration) { return run(1, duration); };
    // Rows with a byte count tie the deadline to the file's growth; the others run against their
    // duration as it stands.
    auto result = c.deadline_after_bytes
                      ? run_with_deadline_after_write(report_path(), *c.deadline_after_bytes, c.duration, timed_run)
                      : timed_run(c.duration);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->outcome, c.outcome);
    EXPECT_EQ(result->report.kind, c.kind);
    // The parsed report must be present for the kind `report` and absent for every failure kind.
    EXPECT_EQ(result->report.report.has_value(), c.kind == ReportReadKind::report);
    EXPECT_FALSE(result->abandoned);
    // The report lives only during the run.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(report_path(), ec));
  }
}

TEST_F(MeasurementWorkerTest, ReportThenHangIsKilledAfterTheGraceReportThenExitIsNot) {
  const auto timed = [&](const std::string& steps) {
    script("when measure * * * * do " + steps + "\n");
    const auto began = std::chrono::steady_clock::now();
    auto result = run();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(result && result->outcome == "confirmed") << steps;
    return took;
  };
  const auto graced = timed("copy " + good() + " | hang");
  // The lower bound shows that the hanging worker got its whole grace; the upper one is wide
  // enough for a slow machine. The outcome is still "confirmed", as the report was complete before
  // the kill.
  EXPECT_GE(graced, kWorkerGrace);
  EXPECT_LT(graced, 60s);
  // A worker that ends by itself is not held for the grace: with a grace far longer than the
  // slowest start and exit, the run still returns long before it would end.
  test_hooks::set_worker_grace(90s);
  const auto ended = timed("copy " + good() + " | exit 0");
  // Put back before the check, so that later tests do not inherit the 90 s grace.
  test_hooks::set_worker_grace(std::nullopt);
  // Half of the 90 s grace, which leaves room for a slow start yet still fails if the grace is
  // waited out.
  EXPECT_LT(ended, 45s);
}

// The grace after a ready report is one second on the clock its loop moves, so a slow machine
// cannot stretch it nor hide a longer one: a worker still running is ended once the second is over.
TEST_F(MeasurementWorkerTest, GraceAfterAReadyReportIsOneSecond) {
  test::write_file(root_, "hang.txt", "hang\n");
  std::vector<std::string> environment;
  // This test starts the client itself, without the launcher's environment. An inherited script
  // entry is dropped first, so that the one added below is the only one.
  for (const auto& entry : platform::current_environment())
    if (!entry.starts_with("FAKE_CLIENT_SCRIPT=")) environment.push_back(entry);
  environment.push_back("FAKE_CLIENT_SCRIPT=" + platform::path_to_utf8(root_ / "hang.txt"));
  auto child = platform::start_process({.program = platform::path_from_utf8(NORVA_FAKE_CLIENT_EXE),
                                        .environment = environment,
                                        .stdin_mode = platform::StdioMode::null,
                                        .stdout_mode = platform::StdioMode::null,
                                        .stderr_mode = platform::StdioMode::null});
  ASSERT_TRUE(child) << child.error().to_string();
  // Installed after the start, so the supervision that follows is timed on the test clock.
  base::ScopedTestClock clock;
  std::optional<base::MonotonicTime> ready_at;
  const SupervisionEnd end = supervise_worker(child->process, progress_, base::monotonic_now() + 1h, 1h, [&] {
    // Every poll answers "ready", but only the first sets the time, which is where the grace
    // begins.
    if (!ready_at) ready_at = base::monotonic_now();
    return true;
  });
  // Taken before the checks, so the span ends where supervision returned.
  const base::MonotonicTime ended_at = base::monotonic_now();
  EXPECT_EQ(end.kind, SupervisionEndKind::ready);
  EXPECT_FALSE(end.abandoned);
  ASSERT_TRUE(ready_at);
  EXPECT_GE(ended_at - *ready_at, 1000ms);
  // Two polls of slack are allowed, because the loop notices the end of the second only when it
  // next looks.
  EXPECT_LE(ended_at - *ready_at, 1000ms + 2 * kWorkerGracePoll);
}

TEST_F(MeasurementWorkerTest, CancelDuringTheRunEndsDeferredWithTheWorkerGone) {
  script("when measure * * * * do hang\n");
  // Ends the canceller's wait if the run returns without starting a worker; otherwise the join
  // below would never finish.
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point cancelled_at;
  // Waits for a logged start before cancelling, so this exercises a cancel during the run and not
  // the check made before it.
  std::thread canceller([&] {
    while (!stop && starts().empty()) std::this_thread::sleep_for(5ms);
    cancelled_at = std::chrono::steady_clock::now();
    progress_.cancel_requested = true;
  });
  auto result = run();
  const auto returned = std::chrono::steady_clock::now();
  stop = true;
  // Joining also makes cancelled_at, written by the other thread, settled before it is read below.
  canceller.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, "deferred");
  EXPECT_EQ(result->report.kind, ReportReadKind::no_report);
  EXPECT_LT(returned - cancelled_at, 500ms);
  const auto pid = static_cast<uint32_t>(std::stoul(starts().at(0).fields.at("pid")));
  // Gone, or (where the system keeps an ended process's record a while) seen ended.
  auto left = platform::open_process(pid);
  if (left) {
    // A deadline of now means no waiting: it only asks whether the process has already ended.
    auto ended = left->wait_until(platform::monotonic_now());
    EXPECT_TRUE(ended && ended->has_value());
  }
}

TEST_F(MeasurementWorkerTest, NothingStartsWhenCancelledOrPastTheHardDeadline) {
  script("when measure * * * * do hang\n");
  // The deadline is the present moment, and the comparison is "at or after", so equality already
  // counts as past.
  auto late = run(1, 20s, false, base::monotonic_now());
  ASSERT_TRUE(late);
  EXPECT_EQ(late->outcome, "deferred");
  progress_.cancel_requested = true;
  // This run has a far deadline, so the cancel flag alone must stop it.
  auto cancelled = run();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->outcome, "deferred");
  EXPECT_TRUE(starts().empty());
  std::error_code ec;
  // No data folder shows that the run returned before it prepared a report path.
  EXPECT_FALSE(fs::exists(data_, ec));
}

TEST_F(MeasurementWorkerTest, HardDeadlineDuringTheRunIsDeferred) {
  script("when measure * * * * do hang\n");
  // The hard deadline of 300 ms passes long before the 20 s run limit, so the word must be
  // "deferred" and not "timeout".
  auto result = run(1, 20s, false, base::monotonic_now() + 300ms);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, "deferred");
}

// Under the test clock each pause moves time on, so long limits are walked through at once.
TEST_F(MeasurementWorkerTest, RunLimitsUnderTheTestClock) {
  script("when measure * * * * do hang\n");
  struct Case {
    bool recovery;
    std::chrono::milliseconds limit;
  };
  // Both rows ask for 35 s below; the recovery run must still end at its cap of 12 s.
  for (const Case& c : {Case{false, 35s}, Case{true, 12s}}) {
    SCOPED_TRACE(c.recovery);
    // A new clock for each row, so the time walked through by one does not carry over.
    base::ScopedTestClock clock;
    const auto began = base::monotonic_now();
    auto result = run(1, 35s, c.recovery);
    const auto took = base::monotonic_now() - began;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, "timeout");
    EXPECT_GE(took, c.limit);
    // The loop moves in steps, so it may pass the limit a little; 200 ms is the most allowed.
    EXPECT_LT(took, c.limit + 200ms);
  }
}

TEST_F(MeasurementWorkerTest, GameplayRecoveryRunCarriesItsVariable) {
  script("when measure * * * * do exit 0\n");
  for (bool recovery : {false, true}) {
    auto result = run(1, 35s, recovery);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, "exit-0");
    // The client logs the variable as it saw it: "1" for a recovery run and an empty field for an
    // ordinary one.
    EXPECT_EQ(starts().back().fields.at("recovery"), recovery ? "1" : "");
  }
}

TEST_F(MeasurementWorkerTest, GameplayRecoveryAboveOneSampleStartsNothing) {
  script("when measure * * * * do hang\n");
  auto result = run(2, 35s, true);
  // This is a refused request, so it comes back as an error and not as an outcome word.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "gameplay recovery requires AA1");
  EXPECT_TRUE(starts().empty());
}

TEST_F(MeasurementWorkerTest, SelectorKeepsItsFormInTheEnvironmentAndIsRewrittenInTheFileName) {
  adapter_.selector = "gpu:0/a.b";
  script("when measure * * * * do exit 0\n");
  auto result = run(4);
  ASSERT_TRUE(result);
  const LoggedStart start = starts().at(0);
  EXPECT_EQ(start.env.at("NORVA_GRAPHICS_ADAPTER_SELECTOR"), "gpu:0/a.b");
  // The colon, the slash and the dot each become an underscore, so "gpu:0/a.b" gives "gpu_0_a_b",
  // followed by the sample count as "aa4".
  EXPECT_EQ(platform::path_from_utf8(start.env.at("NORVA_GRAPHICS_CALIBRATION_REPORT")).filename(),
            fs::path("dx12-gpu_0_a_b-aa4.json"));
  EXPECT_EQ(start.fields.at("samples"), "4");
}

TEST_F(MeasurementWorkerTest, DataFolderWithNonAsciiName) {
  // The two escaped bytes are one letter in UTF-8. A hex escape takes in every hex digit after it,
  // and the "o" that follows is not one, so the bytes end where they should.
  data_ = root_ / platform::path_from_utf8("Jo\xC3\xA3o");
  script("when measure * * * * do copy " + good() + " | exit 0\n");
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, "confirmed");
  // Compared as paths after decoding, which shows that the name came through the environment
  // unchanged.
  EXPECT_EQ(platform::path_from_utf8(starts().at(0).env.at("NORVA_GRAPHICS_CALIBRATION_REPORT")), report_path());
}

TEST_F(MeasurementWorkerTest, OldReportThatCannotBeRemovedStopsTheRunBeforeItStarts) {
  script("when measure * * * * do hang\n");
  // The old file is a valid report, so a run that started beside it could wrongly end as
  // "confirmed".
  test::write_file(report_path().parent_path(), report_path().filename().string(),
                   calibration_report_to_json(report_for(1)));
  {
#ifdef _WIN32
    // Another process's handle without delete sharing.
    auto held = platform::File::open(report_path(), {.share_read = false, .share_write = false, .share_delete = false});
    ASSERT_TRUE(held);
#else
    // Elsewhere an open file can still be unlinked, so holding it would not block the removal; the
    // refusal is injected for this path instead.
    platform::faults::ScopedFaultHook refuse(
        platform::faults::fail_at(platform::faults::FaultPoint::remove, report_path(),
                                  {13, base::OsErrorKind::access_denied, "Permission denied"}));
#endif
    auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("nao foi possivel remover o relatorio antigo " +
                                                        platform::path_to_utf8(report_path()) + ": "))
        << refused.error().to_string();
    EXPECT_TRUE(starts().empty());
  }
  // Once the report can go, the run starts; a worker that ends by itself keeps this free of timing.
  script("when measure * * * * do exit 3\n");
  auto result = run();
  ASSERT_TRUE(result);
  // "exit-3" also proves that the old report is gone, since a valid report would take precedence
  // over the exit code.
  EXPECT_EQ(result->outcome, "exit-3");
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(MeasurementWorkerTest, FailedWaitIsASupervisionError) {
  script("when measure * * * * do hang\n");
  // Only the first wait fails. The worker can still be killed afterwards, so the run ends with an
  // error word but is not abandoned.
  platform::faults::ScopedFaultHook fail(platform::faults::fail_nth(
      platform::faults::FaultPoint::wait, 1, base::OsError{5, base::OsErrorKind::other, "wait refused"}));
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, "supervision-error");
  EXPECT_FALSE(result->abandoned);
}

TEST_F(MeasurementWorkerTest, WorkerThatCannotBeKilledIsAbandoned) {
  // Ends by itself soon after the run has let it go.
  script("when measure * * * * do sleep 1500 | exit 0\n");
  // Shortens the wait for a killed worker. The run limit of 300 ms plus these 200 ms make about
  // 500 ms, well before the worker's own end at 1500 ms, so it is still alive when let go.
  test_hooks::set_worker_end_wait(200ms);
  platform::faults::ScopedFaultHook refuse([](platform::faults::FaultPoint point, const fs::path&) {
    // Refuses terminate alone; other operations go on as usual, so the run reaches its time limit
    // normally.
    if (point != platform::faults::FaultPoint::terminate) return std::optional<base::OsError>();
    return std::optional<base::OsError>(base::OsError{5, base::OsErrorKind::access_denied, "Access denied"});
  });
  auto result = run(1, 300ms);
  test_hooks::set_worker_end_wait(std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, "timeout");
  // The two results are separate: the word tells how the run ended, the flag that its process may
  // still be running.
  EXPECT_TRUE(result->abandoned);
}

#ifdef _WIN32
// A report the launcher cannot open while the worker ends leaves the read failure.
TEST_F(MeasurementWorkerTest, ReportHeldWithoutSharingIsAReadFailure) {
  script("when measure * * * * do sleep 600 | exit 0\n");
  // Declared outside the thread, so the handle stays open after the thread ends and still blocks
  // the launcher's final read.
  std::optional<platform::File> held;
  // Waits for the start, because a file held earlier would already stop the run while the report
  // path is prepared. The worker's 600 ms sleep leaves time to take the file.
  std::thread holder([&] {
    while (starts().empty()) std::this_thread::sleep_for(5ms);
    auto file = platform::File::open(report_path(), {.access = platform::FileAccess::write,
                                                     .creation = platform::Creation::create_always,
                                                     .share_read = false,
                                                     .share_write = false,
                                                     .share_delete = false});
    if (file && file->write_all(calibration_report_to_json(report_for(1)))) held = std::move(*file);
  });
  auto result = run();
  // The thread writes `held`, so it must be joined before that is looked at.
  holder.join();
  ASSERT_TRUE(held);
  // Closes the handle so that the file can be removed again when the test's folder is cleared.
  held.reset();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, "invalid-report-read");
}
#endif

}  // namespace
}  // namespace norva::launcher
