/*
 * Checks the time limits, percents and status texts as plain values, then the progress bar and the
 * start check against a fixture's window. The expected numbers are written out rather than
 * computed with the code's own formulas, so a changed constant or rounding shows up here.
 */
#include "launcher/src/graphics/calibration/calibration_session.h"

#include <gtest/gtest.h>

#include "launcher/src/graphics/calibration/calibration_test_support.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;

TEST(CalibrationBudgetTest, FieldsAndStartLimits) {
  const base::MonotonicTime t{std::chrono::seconds(1000)};
  const CalibrationBudget b = make_calibration_budget(t);
  EXPECT_EQ(b.run, 35s);
  EXPECT_EQ(b.earlyStartLimit, t + 110s);
  EXPECT_EQ(b.lateStartLimit, t + 145s);
  EXPECT_EQ(b.hardDeadline, t + 180s);

  EXPECT_EQ(discovery_start_limit(b, false), t + 145s);
  EXPECT_EQ(discovery_start_limit(b, true), t + 110s);
  // X = max(late, min(start + run, hard)).
  EXPECT_EQ(baseline_pass_limit(b, t + 150s), t + 180s);
  // start + run is only 135 s, so the late limit wins.
  EXPECT_EQ(baseline_pass_limit(b, t + 100s), t + 145s);
  // 130 + 35 lies between the late limit and the hard deadline, so it is used as it is.
  EXPECT_EQ(baseline_pass_limit(b, t + 130s), t + 165s);
  // The pass begins after the hard deadline, so its limit is already in the past and no run may
  // start.
  EXPECT_EQ(baseline_pass_limit(b, t + 200s), t + 180s);
}

// A clock close to its end holds the instants there instead of wrapping them into the past,
// which would end every wait at once.
TEST(CalibrationBudgetTest, InstantsSaturateAtTheClocksEnd) {
  constexpr auto end = base::MonotonicTime::max();
  // 120 s before the end leaves room for the early offset of 110 s but not for those of 145 s and
  // 180 s.
  const base::MonotonicTime t = end - 120s;
  const CalibrationBudget b = make_calibration_budget(t);
  EXPECT_EQ(b.earlyStartLimit, t + 110s);
  EXPECT_EQ(b.lateStartLimit, end);
  EXPECT_EQ(b.hardDeadline, end);
  EXPECT_EQ(baseline_pass_limit(b, end - 1s), end);

  // With no room left at all, each limit equals the start itself.
  const CalibrationBudget at_end = make_calibration_budget(end);
  EXPECT_EQ(at_end.earlyStartLimit, end);
  EXPECT_EQ(at_end.lateStartLimit, end);
  EXPECT_EQ(at_end.hardDeadline, end);
  EXPECT_EQ(baseline_pass_limit(at_end, end), end);
}

TEST(CalibrationProgressTest, Percentages) {
  // Rounding down makes the steps uneven: k = 3 gives 10 and k = 4 gives 7 + 52 / 10 = 12.
  const uint8_t discovery[] = {7, 8, 9, 10, 12, 13, 14, 16, 17, 18};
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(calibration_discovery_percent(k), discovery[k]) << k;
  EXPECT_EQ(calibration_baseline_percent(0, 3), 20);
  EXPECT_EQ(calibration_baseline_percent(1, 3), 38);
  EXPECT_EQ(calibration_baseline_percent(2, 3), 56);
  // Beyond 8 bits: k = 5 of 160 is 21, not a bar thrown back.
  EXPECT_EQ(calibration_baseline_percent(5, 160), 21);
  // 54 * 159 / 160 rounds down to 53, so the last candidate stays under the 76 where repeats
  // begin.
  EXPECT_EQ(calibration_baseline_percent(159, 160), 73);
  EXPECT_EQ(calibration_baseline_percent(5, 10), 47);
  // No candidates at all must not divide by zero.
  EXPECT_EQ(calibration_baseline_percent(0, 0), 20);
  EXPECT_EQ(calibration_repeat_percent(0), 76);
  EXPECT_EQ(calibration_repeat_percent(1), 79);
  EXPECT_EQ(calibration_aa_percent(0), 86);
  EXPECT_EQ(calibration_aa_percent(1), 90);
  // For up to 160 candidates the percent never drops from one to the next and ends at 73 or less.
  for (uint32_t n = 1; n <= 160; ++n) {
    for (uint32_t k = 1; k < n; ++k)
      ASSERT_GE(calibration_baseline_percent(k, n), calibration_baseline_percent(k - 1, n));
    ASSERT_LE(calibration_baseline_percent(n - 1, n), 73);
  }
}

TEST(CalibrationProgressTest, RunTemplateAndAntialiasingSuffix) {
  const auto& pt = calibration_texts(shared::Language::portuguese);
  // The expected literal is split before "fico" because its f would otherwise be read as one more
  // hex digit of the escape.
  EXPECT_EQ(format_calibration_run_status(pt, CalibrationText::discovery, kBackendNativeD3d11, 2, 10),
            "Identificando as GPUs dispon\xC3\xADveis para este modo gr\xC3\xA1"
            "fico...\nMotor 2 \xC2\xB7 2/10");
  EXPECT_EQ(format_calibration_aa_status(
                format_calibration_run_status(pt, CalibrationText::antialiasing, kBackendDx12, 1, 2), 2),
            "Medindo o custo da suaviza\xC3\xA7\xC3\xA3o de bordas na GPU...\nMotor 1 \xC2\xB7 1/2 \xC2\xB7 2x");
  // The highest engine number, with two digits.
  const auto& en = calibration_texts(shared::Language::english);
  EXPECT_EQ(format_calibration_run_status(en, CalibrationText::baseline, kBackendNativeSkiaGpu, 3, 7),
            "Measuring smoothness in gameplay, menus and text...\nEngine 10 \xC2\xB7 3/7");
  const auto& es = calibration_texts(shared::Language::spanish);
  // Checks the last and the first entry of the table, which would expose texts shifted against the
  // enum.
  EXPECT_EQ(es[CalibrationText::validate], "Validando el modo elegido en la aplicaci\xC3\xB3n real...");
  EXPECT_EQ(es[CalibrationText::engine_label], "Motor");
}

// Uses the shared fixture for its window, start instant and session.
class CalibrationProgressWindowTest : public test::CalibrationFixture {};

TEST_F(CalibrationProgressWindowTest, BarNeverMovesBack) {
  CalibrationProgress progress(window_);
  progress.show("a", 40);
  progress.show("b", 20);
  progress.show("c", 96);
  using Shown = test_hooks::ShownCalibrationStatus;
  // "b" asked for 20 but is recorded with the 40 already reached, while its text did change.
  EXPECT_EQ(test_hooks::take_shown_calibration_statuses(), (std::vector<Shown>{{"a", 40}, {"b", 40}, {"c", 96}}));
  EXPECT_EQ(shared::copy_progress_status(*window_.state), "c");
  EXPECT_EQ(shared::read_progress_percent(*window_.state), 96);
}

// The first two checks need the test clock to stand at t0_; after that each cause of stopping is
// tried alone.
TEST_F(CalibrationProgressWindowTest, CancelAndAbandonedWorkerStopRuns) {
  auto s = session();
  EXPECT_TRUE(s->mayStartRun(t0_ + 1s));
  EXPECT_FALSE(s->mayStartRun(t0_));  // not strictly before
  s->workerAbandoned = true;
  EXPECT_FALSE(s->mayStartRun(t0_ + 1s));
  // Taken back so that the window's cancel flag is the only reason left to refuse.
  s->workerAbandoned = false;
  window_.state->cancel_requested = true;
  EXPECT_TRUE(s->cancelRequested());
  EXPECT_FALSE(s->mayStartRun(t0_ + 1s));
}

}  // namespace
}  // namespace norva::launcher
