/*
 * Tests the baseline pass, the repeat pass and the antialiasing ladder against a real session
 * whose workers and clock are scripted. The session calls the fixture's measurement runner, which
 * notes the request in runs_ and hands it to script_; the script moves now_ and returns the
 * result. Tests then compare the runs, the statuses shown, the journal in memory and its copy on
 * disk. Shown statuses pile up in a shared record, so tests take and drop the earlier ones before
 * the step they check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Shown = test_hooks::ShownCalibrationStatus;

// What one worker was asked to do, held as copies because the request and its adapter pointer
// belong to the caller of the runner.
struct WorkerRun {
  std::string backend;
  std::string selector;
  uint32_t samples = 0;
  bool recovery = false;
  base::MonotonicTime limit{};
};

// A calibration session over scripted workers and a clock that only the
// workers move.
class CalibrationRunsTest : public ::testing::Test {
 protected:
  using Script = std::function<base::Result<MeasurementRunResult>(const MeasurementRunRequest&)>;

  CalibrationRunsTest() {
    CalibrationRunners runners;
    // Reads now_ at call time, so a test can move the clock while a pass is running.
    runners.now = [this] { return now_; };
    // Fails if called: candidates are put into the session by hand.
    runners.discovery = [](auto&&...) -> base::Result<GraphicsDiscoveryOutcome> {
      return base::fail("no discovery here");
    };
    runners.measurement = [this](const std::filesystem::path&, const std::filesystem::path&, const InstalledBuild&,
                                 const shared::ProgressWindowState&, const MeasurementRunRequest& request) {
      // Noted before the script answers, so a worker that fails to start is still listed.
      runs_.push_back({std::string(backend_name(request.backend)), request.adapter->selector, request.sampleCount,
                       request.gameplayRecovery, request.hardDeadline});
      // script_ is looked up at the call, which lets a test replace it after the session exists.
      // It must be set before the first run.
      return script_(request);
    };
    session_ = std::make_unique<CalibrationSession>(
        dir_.path(), dir_.path(), InstalledBuild{"1.0.0", "build-7", "builds/7", "client.exe"}, window_,
        make_calibration_budget(kStart), runners, calibration_texts(shared::Language::english));
    session_->journal = new_calibration_journal("build-7", 1'700'000'000'000);
    (void)test_hooks::take_shown_calibration_statuses();
    // The statuses are read from the calibration's record; no headless lines on the error stream.
    window_.state->finished = true;
  }

  // Every run takes `duration` and returns the report of `reports` for its
  // adapter and count, or a timeout.
  void answer(std::vector<Report> reports, std::chrono::milliseconds duration = 10s) {
    script_ = [this, reports = std::move(reports), duration](const MeasurementRunRequest& r) {
      // Time passes before the lookup, so a run that ends in a timeout uses up budget as well.
      now_ += duration;
      for (const auto& report : reports)
        if (report.backend == backend_name(r.backend) && report.adapterSelector == r.adapter->selector &&
            report.sampleCount == r.sampleCount)
          return base::Result<MeasurementRunResult>(
              MeasurementRunResult{"confirmed", {ReportReadKind::report, report}, false});
      return base::Result<MeasurementRunResult>(MeasurementRunResult{"timeout", {}, false});
    };
  }
  void add_candidate(GraphicsBackend backend, std::string selector) {
    session_->candidates.push_back(calibration_candidate(backend, std::move(selector)));
  }
  CalibrationSession& s() { return *session_; }
  // Gives "dx12@gpu-a" for a plain 1x run, "dx12@gpu-a 4x" at four samples, and adds " recovery"
  // for a gameplay recovery run.
  std::vector<std::string> run_keys() const {
    std::vector<std::string> out;
    for (const auto& r : runs_)
      out.push_back(r.backend + "@" + r.selector + (r.samples > 1 ? " " + std::to_string(r.samples) + "x" : "") +
                    (r.recovery ? " recovery" : ""));
    return out;
  }
  std::optional<GraphicsCalibrationJournal> journal_on_disk() const {
    return read_calibration_journal_file(session_->journalPath());
  }

  // The budget starts at this time, and the limits expected in the tests are offsets from it.
  static constexpr base::MonotonicTime kStart = base::MonotonicTime{} + 1000s;
  platform::test::TempDir dir_;
  shared::ProgressWindow window_{std::make_shared<shared::ProgressWindowState>("Tovrel", "", true), std::nullopt};
  base::MonotonicTime now_ = kStart;
  Script script_;
  std::vector<WorkerRun> runs_;
  // Declared last and so destroyed first, while the window, folder and clock it was built with
  // still exist.
  std::unique_ptr<CalibrationSession> session_;
};

using Keys = std::vector<std::string>;

TEST_F(CalibrationRunsTest, BaselineSkipsMeasuredCandidatesButCountsTheirPositions) {
  add_candidate(kBackendDx12, "gpu-a");
  add_candidate(kBackendVulkan, "gpu-b");
  add_candidate(kBackendGl, "gpu-c");
  // Resumed: one timeout of gpu-a (measured once more), two failures of gpu-b (skipped).
  s().journal.attempts = {bare_attempt("dx12", "gpu-a"), bare_attempt("vulkan", "gpu-b", 1, "interrupted"),
                          bare_attempt("vulkan", "gpu-b")};
  answer({report("dx12", "gpu-a"), report("gl", "gpu-c")});
  ASSERT_TRUE(run_baseline_pass(s()));

  // gpu-a has one failure and gets a second try; gpu-b already has two and is passed over.
  EXPECT_EQ(run_keys(), (Keys{"dx12@gpu-a", "gl@gpu-c"}));
  // At offset 0 the later of 145 s and min(35 s, 180 s) is 145 s.
  EXPECT_EQ(runs_[0].limit, kStart + 145s);
  // The skipped gpu-b shows no status, yet the last line reads 3/3 and not 2/2.
  EXPECT_EQ(test_hooks::take_shown_calibration_statuses(),
            (std::vector<Shown>{{"Measuring smoothness in gameplay, menus and text...\nEngine 1 \xC2\xB7 1/3", 20},
                                {"Measuring smoothness in gameplay, menus and text...\nEngine 5 \xC2\xB7 3/3", 56}}));
  EXPECT_FALSE(s().interrupted);
  EXPECT_EQ(s().resumedAttempts, 3u);
  ASSERT_EQ(s().journal.attempts.size(), 5u);
  // Index 3 is the first attempt after the three resumed ones.
  EXPECT_TRUE(s().journal.attempts[3].report);
  auto disk = journal_on_disk();
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->attempts.size(), 5u);
  // The mark of a pending run must be gone once the run is over, or a later start would take it
  // for one cut short.
  EXPECT_FALSE(disk->pendingBackend);

  // Measured in this calibration: a second pass starts nothing.
  runs_.clear();
  // gpu-a and gpu-c now have reports and gpu-b has its two failures, so all three are skipped.
  ASSERT_TRUE(run_baseline_pass(s()));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(CalibrationRunsTest, BaselineLimit) {
  struct Case {
    std::chrono::seconds start;
    std::chrono::seconds limit;
    size_t runs;
  };
  // X = later of T+145 s and min(start + 35 s, T+180 s); each run takes 36 s.
  for (const Case& c : {Case{100s, 145s, 2}, Case{120s, 155s, 1}, Case{150s, 180s, 1}, Case{180s, 180s, 0}}) {
    SCOPED_TRACE(c.start.count());
    s().candidates.clear();
    // The cases share one session. Timeouts left by the case before would count as earlier
    // attempts and get candidates skipped.
    s().journal.attempts.clear();
    s().interrupted = false;
    runs_.clear();
    add_candidate(kBackendDx12, "gpu-a");
    add_candidate(kBackendVulkan, "gpu-b");
    add_candidate(kBackendGl, "gpu-c");
    now_ = kStart + c.start;
    answer({}, 36s);
    ASSERT_TRUE(run_baseline_pass(s()));
    EXPECT_EQ(runs_.size(), c.runs);
    if (!runs_.empty()) {
      EXPECT_EQ(runs_[0].limit, kStart + c.limit);
    }
    EXPECT_TRUE(s().interrupted);  // the limit stopped the pass before its end
  }
}

TEST_F(CalibrationRunsTest, CancelOrAbandonedWorkerStopsThePass) {
  // Variant 0 cancels during the run, which comes back deferred. Variant 1 cancels too, but the
  // run still ends as a plain timeout. Variant 2 reports an abandoned worker through the last
  // field of the result.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    s().candidates.clear();
    s().journal.attempts.clear();
    s().interrupted = false;
    // An abandoned worker blocks later starts in the session, so the flag has to be cleared
    // between variants.
    s().workerAbandoned = false;
    window_.state->cancel_requested = false;
    runs_.clear();
    add_candidate(kBackendDx12, "gpu-a");
    add_candidate(kBackendVulkan, "gpu-b");
    script_ = [&](const MeasurementRunRequest&) -> base::Result<MeasurementRunResult> {
      now_ += 5s;
      if (variant == 0) {
        window_.state->cancel_requested = true;
        return MeasurementRunResult{"deferred", {}, false};
      }
      if (variant == 1) window_.state->cancel_requested = true;  // between two runs
      return MeasurementRunResult{"timeout", {}, variant == 2};
    };
    ASSERT_TRUE(run_baseline_pass(s()));
    EXPECT_EQ(runs_.size(), 1u);
    // In variants 1 and 2 the outcome is a timeout, so the flag comes from the refused start of
    // the second candidate.
    EXPECT_TRUE(s().interrupted);
    EXPECT_EQ(s().journal.attempts.size(), 1u);
    // Nothing later starts either.
    ASSERT_TRUE(run_repeat_pass(s()));
    // The repeat pass also returns success without a run, as the cancel or the abandoned worker
    // still holds.
    EXPECT_EQ(runs_.size(), 1u);
  }
}

TEST_F(CalibrationRunsTest, WorkerThatCannotStartIsRecordedAndPrinted) {
  add_candidate(kBackendVulkan, "gpu-b");
  script_ = [](const MeasurementRunRequest&) -> base::Result<MeasurementRunResult> {
    return std::unexpected(
        base::Error("executavel ausente").context("nao foi possivel iniciar a prova grafica vulkan"));
  };
  testing::internal::CaptureStderr();
  // A failed start is an attempt with its own outcome and not an error of the pass.
  ASSERT_TRUE(run_baseline_pass(s()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prova grafica vulkan nao iniciou: nao foi possivel iniciar a prova grafica vulkan: executavel ausente\n");
  ASSERT_EQ(s().journal.attempts.size(), 1u);
  EXPECT_EQ(s().journal.attempts[0].outcome, "spawn-error");
  EXPECT_FALSE(s().journal.attempts[0].report);

  testing::internal::CaptureStderr();
  // The same failure is printed again under the repeat label. Only the opening words come from the
  // pass; the rest is the worker's error, with its context before the cause.
  ASSERT_TRUE(run_repeat_pass(s()));
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "repeticao grafica vulkan nao iniciou: nao foi possivel iniciar a prova grafica vulkan: executavel ausente\n");
}

TEST_F(CalibrationRunsTest, JournalWriteFaultEndsThePassBeforeTheRun) {
  add_candidate(kBackendDx12, "gpu-a");
  answer({});
  // Makes file operations on names beginning with "graphics-calibration" fail as if the disk were
  // full, for as long as the hook is in scope.
  platform::faults::ScopedFaultHook hook([](platform::faults::FaultPoint, const std::filesystem::path& path) {
    std::optional<base::OsError> fault;
    if (path.filename().string().starts_with("graphics-calibration"))
      fault = base::OsError{28, base::OsErrorKind::disk_full, "No space left on device"};
    return fault;
  });
  EXPECT_FALSE(run_baseline_pass(s()));
  // The journal entry is written before the worker starts, so a failed write means no worker at
  // all.
  EXPECT_TRUE(runs_.empty());
}

TEST_F(CalibrationRunsTest, RepeatPassRecoversAnIncompleteCandidate) {
  add_candidate(kBackendVulkan, "gpu-a");
  Report r = incomplete(report("vulkan", "gpu-a"));
  // One clean gameplay block from one attempt leaves the candidate short of a usable result, which
  // puts it on the recovery list.
  gameplay_of(r).cleanBlocks = 1;
  gameplay_of(r).attempts = 1;
  answer({r});
  ASSERT_TRUE(run_baseline_pass(s()));
  (void)test_hooks::take_shown_calibration_statuses();
  ASSERT_TRUE(run_repeat_pass(s()));
  EXPECT_EQ(run_keys(), (Keys{"vulkan@gpu-a", "vulkan@gpu-a recovery"}));
  // Repeat runs may use the time up to the hard deadline at 180 s, not just the 145 s of the
  // baseline pass.
  EXPECT_EQ(runs_[1].limit, kStart + 180s);
  EXPECT_EQ(
      test_hooks::take_shown_calibration_statuses(),
      (std::vector<Shown>{{"Repeating the measurement to confirm frame stability...\nEngine 4 \xC2\xB7 1/1", 76}}));
  // The recovery run is added beside the first attempt and does not replace it.
  EXPECT_EQ(s().journal.attempts.size(), 2u);
}

TEST_F(CalibrationRunsTest, RepeatPassConfirmsTheTwoBestWithoutRecovery) {
  add_candidate(kBackendVulkan, "gpu-b");
  add_candidate(kBackendDx12, "gpu-a");
  add_candidate(kBackendGl, "gpu-c");
  // The candidates are added as vulkan, dx12, gl, but the reports rank dx12 first and gl last. The
  // order of the repeats therefore shows the ranking, and gl falls outside the two places.
  answer({report("vulkan", "gpu-b"), fast(report("dx12", "gpu-a")), slow(report("gl", "gpu-c"))});
  ASSERT_TRUE(run_baseline_pass(s()));
  runs_.clear();
  (void)test_hooks::take_shown_calibration_statuses();
  ASSERT_TRUE(run_repeat_pass(s()));
  EXPECT_EQ(run_keys(), (Keys{"dx12@gpu-a", "vulkan@gpu-b"}));
  auto shown = test_hooks::take_shown_calibration_statuses();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], (Shown{"Repeating the measurement to confirm frame stability...\nEngine 4 \xC2\xB7 2/2", 79}));

  // Past the hard deadline no repeat run starts, and that alone interrupts nothing.
  runs_.clear();
  // Exactly at the deadline, which already counts as too late.
  now_ = kStart + 180s;
  ASSERT_TRUE(run_repeat_pass(s()));
  EXPECT_TRUE(runs_.empty());
  EXPECT_FALSE(s().interrupted);
}

// Starts each ladder test from one measured dx12 candidate, so that the decision has a 1x attempt
// to select.
class AntialiasingLadderTest : public CalibrationRunsTest {
 protected:
  void measure_dx12(std::vector<Report> aa_reports = {}) {
    add_candidate(kBackendDx12, "gpu-a");
    // The 1x report must be among the answers, or the baseline run would time out and leave
    // nothing to climb from.
    aa_reports.insert(aa_reports.begin(), base_);
    answer(aa_reports);
    ASSERT_TRUE(run_baseline_pass(s()));
    // Drops the baseline run and its status, so the tests see the ladder's runs alone.
    runs_.clear();
    (void)test_hooks::take_shown_calibration_statuses();
  }
  Report base_ = fast(report("dx12", "gpu-a"));
};

TEST_F(AntialiasingLadderTest, TwoAndFourSamplesRaiseTheChoice) {
  measure_dx12({at_samples(base_, 2), at_samples(base_, 4)});
  auto decision = decide_calibration(s());
  ASSERT_TRUE(decision);
  EXPECT_EQ(run_keys(), (Keys{"dx12@gpu-a 2x", "dx12@gpu-a 4x"}));
  // The comparing text appears twice with different percentages: before the choice is made and
  // again after the ladder.
  EXPECT_EQ(test_hooks::take_shown_calibration_statuses(),
            (std::vector<Shown>{{"Comparing frame stability and rendering time...", 84},
                                {"Measuring the GPU cost of edge smoothing...\nEngine 1 \xC2\xB7 1/2 \xC2\xB7 2x", 86},
                                {"Measuring the GPU cost of edge smoothing...\nEngine 1 \xC2\xB7 2/2 \xC2\xB7 4x", 90},
                                {"Comparing frame stability and rendering time...", 94}}));
  EXPECT_EQ(decision->state, "measured");
  EXPECT_EQ(decision->chosen.aaSamples, 4u);
  EXPECT_EQ(s().journal.aaAttempts.size(), 2u);
  auto disk = journal_on_disk();
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->aaAttempts.size(), 2u);
  EXPECT_FALSE(disk->pendingAaSampleCount);
}

TEST_F(AntialiasingLadderTest, EarlierTwoSampleRunUnderTheSameConditionsIsSkipped) {
  measure_dx12({at_samples(base_, 4)});
  // Stands for a 2x run from an earlier start. It matches the conditions of base_, so the ladder
  // goes straight to 4x.
  s().journal.aaAttempts.push_back(attempt(at_samples(base_, 2), 2));
  auto decision = decide_calibration(s());
  ASSERT_TRUE(decision);
  EXPECT_EQ(run_keys(), Keys{"dx12@gpu-a 4x"});
}

TEST_F(AntialiasingLadderTest, DeadlineOrCancelDuringTheLadderDefers) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    s().candidates.clear();
    // A new journal lets the second round measure its baseline again; the report of the first
    // would make the pass skip the candidate.
    s().journal = new_calibration_journal("build-7", 1'700'000'000'000);
    s().interrupted = false;
    window_.state->cancel_requested = false;
    now_ = kStart;
    measure_dx12();
    // Replaced only after measure_dx12, so the baseline run still gets its normal answer and the
    // trouble begins at the 2x run.
    script_ = [&](const MeasurementRunRequest&) -> base::Result<MeasurementRunResult> {
      if (cancel)
        window_.state->cancel_requested = true;
      else
        now_ = kStart + 180s;
      return MeasurementRunResult{cancel ? "deferred" : "timeout", {}, false};
    };
    auto decision = decide_calibration(s());
    ASSERT_TRUE(decision);
    EXPECT_EQ(run_keys(), Keys{"dx12@gpu-a 2x"});
    // The ladder itself does not set this flag. The decision step sets it afterwards, on the
    // cancel or because 180 s is no longer before the hard deadline.
    EXPECT_TRUE(s().interrupted);
    EXPECT_EQ(decision->state, "deferred");
    // An interrupted ladder leaves the choice at one sample.
    EXPECT_EQ(decision->chosen.aaSamples, 1u);
  }
}

TEST_F(AntialiasingLadderTest, LadderWorkerThatCannotStart) {
  measure_dx12();
  script_ = [](const MeasurementRunRequest&) -> base::Result<MeasurementRunResult> {
    return base::fail("sem processo");
  };
  testing::internal::CaptureStderr();
  // A 2x worker that cannot start does not end the ladder: 4x is tried too, and a decision still
  // follows.
  ASSERT_TRUE(decide_calibration(s()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prova grafica dx12 AA 2x nao iniciou: sem processo\nprova grafica dx12 AA 4x nao iniciou: sem processo\n");
  EXPECT_EQ(s().journal.aaAttempts.size(), 2u);
  EXPECT_EQ(s().journal.aaAttempts[0].outcome, "spawn-error");
}

}  // namespace
}  // namespace norva::launcher
