// What one calibration carries from step to step: its time budget, the texts and percents it
// shows, the worker runners it calls and the state of the call (journal, candidates, profiles).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/calibration/calibration_audit.h"
#include "launcher/src/graphics/calibration/calibration_decision.h"
#include "launcher/src/graphics/calibration/discovery_worker.h"
#include "launcher/src/graphics/calibration/measurement_worker.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/records/calibration_history.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "launcher/src/state/launcher_state.h"
#include "shared/src/language.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

// ---- Budget ---------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kCalibrationRunDuration{35'000};
inline constexpr std::chrono::milliseconds kCalibrationEarlyStartOffset{110'000};
inline constexpr std::chrono::milliseconds kCalibrationLateStartOffset{145'000};
inline constexpr std::chrono::milliseconds kCalibrationHardDeadlineOffset{180'000};

struct CalibrationBudget {
  std::chrono::milliseconds run{kCalibrationRunDuration};
  base::MonotonicTime earlyStartLimit{};
  base::MonotonicTime lateStartLimit{};
  base::MonotonicTime hardDeadline{};
  friend bool operator==(const CalibrationBudget&, const CalibrationBudget&) = default;
};

// The budget of a calibration whose clock started at `t`.
CalibrationBudget make_calibration_budget(base::MonotonicTime t);

// Discovery: the late limit while nothing has been discovered, the early one after.
base::MonotonicTime discovery_start_limit(const CalibrationBudget& budget, bool any_candidate);
// Baseline pass limit X, computed once when the pass begins: the later of the late start limit
// and min(pass start + run, hard deadline).
base::MonotonicTime baseline_pass_limit(const CalibrationBudget& budget, base::MonotonicTime pass_start);

// ---- Texts and percents ---------------------------------------------------------------------

enum class CalibrationText : uint8_t {
  engine_label = 0,
  prepare = 1,
  resume = 2,
  discovery = 3,
  baseline = 4,
  repeat = 5,
  antialiasing = 6,
  compare = 7,
  validate = 8,
};

struct CalibrationTexts {
  std::array<std::string_view, 9> texts;
  std::string_view operator[](CalibrationText text) const { return texts[static_cast<size_t>(text)]; }
};

const CalibrationTexts& calibration_texts(shared::Language language);

// "{phase}\n{engine label} {engine number} · {i}/{n}".
std::string format_calibration_run_status(const CalibrationTexts& texts, CalibrationText phase, GraphicsBackend backend,
                                          uint32_t i, uint32_t n);
// "{run status} · {samples}x".
std::string format_calibration_aa_status(std::string_view run_status, uint32_t sample_count);

inline constexpr uint8_t kCalibrationStartPercent = 5;
inline constexpr uint8_t kCalibrationComparePercent = 84;
inline constexpr uint8_t kCalibrationDecisionPercent = 94;
inline constexpr uint8_t kCalibrationRecordsPercent = 96;

// Backend position k of 10: 7 + floor(13k / 10).
uint8_t calibration_discovery_percent(uint32_t k);
// Candidate position k of n: 20 + floor(54k / max(n, 1)), in 32-bit arithmetic.
uint8_t calibration_baseline_percent(uint32_t k, uint32_t n);
// Repeat run k: 76 + 3k.
uint8_t calibration_repeat_percent(uint32_t k);
// Antialiasing step k (0 for 2x, 1 for 4x): 86 + 4k.
uint8_t calibration_aa_percent(uint32_t k);

// Shows statuses on the calibration's window; the bar never moves back.
class CalibrationProgress {
 public:
  explicit CalibrationProgress(shared::ProgressWindow& window) : window_(window) {}
  void show(std::string_view status, uint8_t percent);
  uint8_t percent() const { return shown_; }

 private:
  shared::ProgressWindow& window_;
  uint8_t shown_ = 0;
};

#ifdef NORVA_TESTING
namespace test_hooks {
struct ShownCalibrationStatus {
  std::string status;
  uint8_t percent = 0;
  bool operator==(const ShownCalibrationStatus&) const = default;
};
// Every status the calibrations showed since the last call (both builds); the record is emptied.
std::vector<ShownCalibrationStatus> take_shown_calibration_statuses();
// From now on, the journal write with this index (0 = the next one) fails without writing; none
// clears the fault. Also restarts the count of journal writes.
void set_journal_write_fault(std::optional<uint32_t> index);
// Journal writes asked for since the last set_journal_write_fault.
uint32_t journal_writes_asked();
}  // namespace test_hooks
#endif

// ---- Runners --------------------------------------------------------------------------------

using CalibrationDiscoveryRunner = std::function<base::Result<GraphicsDiscoveryOutcome>(
    const std::filesystem::path& application_root, const std::filesystem::path& data_folder,
    const InstalledBuild& build, GraphicsBackend backend, const shared::ProgressWindowState& progress,
    base::MonotonicTime limit, std::chrono::milliseconds run_duration)>;
using CalibrationMeasurementRunner = std::function<base::Result<MeasurementRunResult>(
    const std::filesystem::path& application_root, const std::filesystem::path& data_folder,
    const InstalledBuild& build, const shared::ProgressWindowState& progress, const MeasurementRunRequest& request)>;

// The worker runs and the clock a calibration uses; tests pass scripted runners that move a test
// clock instead of starting processes.
struct CalibrationRunners {
  CalibrationDiscoveryRunner discovery = run_discovery_worker;
  CalibrationMeasurementRunner measurement = run_measurement_worker;
  std::function<base::MonotonicTime()> now = base::monotonic_now;
};

// ---- Session --------------------------------------------------------------------------------

// The state of one calibration call, lent by reference to every step.
struct CalibrationSession {
  CalibrationSession(std::filesystem::path application_root, std::filesystem::path data_folder, InstalledBuild build,
                     shared::ProgressWindow& window, CalibrationBudget budget, CalibrationRunners runners,
                     const CalibrationTexts& texts);

  std::filesystem::path applicationRoot;
  std::filesystem::path dataFolder;
  InstalledBuild build;
  shared::ProgressWindow& window;
  CalibrationBudget budget;
  CalibrationRunners runners;
  const CalibrationTexts& texts;
  CalibrationProgress progress;

  GraphicsCalibrationJournal journal;
  // After cleaning, the journal holds at least one baseline attempt.
  bool journalResumed = false;
  std::vector<GraphicsCalibrationCandidate> candidates;
  EnginePackageFlags packages;
  std::optional<GraphicsFunctionalProfile> functional;
  std::optional<uint8_t> preferredEngine;  // 1 to 10
  GraphicsCalibrationHistory history;
  bool interrupted = false;
  bool contextChanged = false;
  // A worker outlived its kill: from then on nothing more is started, as after a cancel.
  bool workerAbandoned = false;
  // Baseline attempts the journal held when the baseline pass began; the rest are this call's.
  size_t resumedAttempts = 0;
  // What the decision chose, kept for the records written after it.
  CalibrationChoice choice;

  base::MonotonicTime now() const { return runners.now(); }
  const shared::ProgressWindowState& progressState() const { return *window.state; }
  // The player closed the window, or a worker was abandoned.
  bool cancelRequested() const;
  // No cancel and now strictly before `limit`.
  bool mayStartRun(base::MonotonicTime limit) const;
  // Rewrites "graphics-calibration.json" in the data folder; an error ends the flow.
  base::Result<void> writeJournal() const;
  std::filesystem::path journalPath() const;
};

// ---- Measurement runs -----------------------------------------------------------------------

enum class MeasuredRunKind : uint8_t { one_sample, antialiasing };

// One measurement worker run, kept in the journal before and after: the run is written as the
// pending one (antialiasing runs with their sample count), then its attempt is appended to
// `attempts` (`aaAttempts` for antialiasing) and the pending run cleared. The attempt stays
// "spawn-error" when the worker does not start, which the standard error tells as
// "{run label} nao iniciou: {error}". An error writing the journal ends the run.
base::Result<void> run_journaled_measurement(CalibrationSession& session, MeasuredRunKind kind, std::string backend,
                                             const MeasurementRunRequest& request, std::string_view run_label);

// ---- Steps of the flow that other files provide ---------------------------------------------

// Baseline pass: one run at sample count 1 per candidate still needing one, within limit X.
base::Result<void> run_baseline_pass(CalibrationSession& session);
// Analysis of the baseline results and at most two repeat runs.
base::Result<void> run_repeat_pass(CalibrationSession& session);
// Compare (84 %), decision, antialiasing ladder, outcome (94 %).
base::Result<CalibrationDecision> decide_calibration(CalibrationSession& session);
// Evidence, fresh baseline profiles, audit and events, the writes and clean-ups, validate (96 %).
base::Result<void> write_calibration_records(CalibrationSession& session, const CalibrationDecision& decision);

}  // namespace norva::launcher
