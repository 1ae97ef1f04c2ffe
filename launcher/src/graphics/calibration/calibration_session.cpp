/*
 * Computes the time limits, texts and percents of a calibration and keeps its journal in step with
 * the measurement workers. A start instant becomes a budget, and mayStartRun checks one of its
 * limits together with the cancel state. run_journaled_measurement makes no such check itself, so
 * callers ask first. It writes the pending run, starts the worker, then writes the finished
 * attempt. A worker that was abandoned sets a flag that cancelRequested reads, which turns down
 * later starts.
 */
#include "launcher/src/graphics/calibration/calibration_session.h"

#include <algorithm>
#include <utility>

#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {

namespace {

// The entries follow the numeric order of CalibrationText, which indexes this array directly.
// Moving one compiles but shows the wrong text, so all three tables must change together with the
// enum.
constexpr CalibrationTexts kPortugueseTexts{{
    "Motor",
    "Preparando os testes de GPU e renderização...",
    "Retomando os testes gráficos pendentes...",
    "Identificando as GPUs disponíveis para este modo gráfico...",
    "Medindo a fluidez do jogo, menus e textos...",
    "Repetindo a medição para confirmar a estabilidade dos quadros...",
    "Medindo o custo da suavização de bordas na GPU...",
    "Comparando estabilidade e tempo de renderização dos quadros...",
    "Validando o modo escolhido no aplicativo real...",
}};

// Also the fallback of calibration_texts.
constexpr CalibrationTexts kEnglishTexts{{
    "Engine",
    "Preparing GPU and rendering tests...",
    "Resuming pending graphics tests...",
    "Identifying available GPUs for this graphics mode...",
    "Measuring smoothness in gameplay, menus and text...",
    "Repeating the measurement to confirm frame stability...",
    "Measuring the GPU cost of edge smoothing...",
    "Comparing frame stability and rendering time...",
    "Validating the selected mode in the actual application...",
}};

constexpr CalibrationTexts kSpanishTexts{{
    "Motor",
    "Preparando las pruebas de GPU y renderizado...",
    "Reanudando las pruebas gráficas pendientes...",
    "Identificando las GPU disponibles para este modo gráfico...",
    "Midiendo la fluidez del juego, los menús y los textos...",
    "Repitiendo la medición para confirmar la estabilidad de los cuadros...",
    "Midiendo el coste del suavizado de bordes en la GPU...",
    "Comparando estabilidad y tiempo de renderizado de los cuadros...",
    "Validando el modo elegido en la aplicación real...",
}};

// U+00B7 with a blank on each side.
constexpr char kMiddleDot[] = " \xC2\xB7 ";

// `t` + `offset` (never negative), held at the clock's end instead of wrapping past it.
base::MonotonicTime saturating_after(base::MonotonicTime t, std::chrono::milliseconds offset) {
  const auto step = std::chrono::duration_cast<base::MonotonicTime::duration>(offset);
  // Compares against the room left before the end, since computing t + step first could already
  // overflow. With 120 s left, an offset of 110 s is added normally and one of 145 s gives the
  // end.
  return t > base::MonotonicTime::max() - step ? base::MonotonicTime::max() : t + step;
}

// Caps before narrowing: 300 becomes 100, where a plain cast to 8 bits would give 44.
uint8_t capped_percent(uint32_t value) { return static_cast<uint8_t>(std::min<uint32_t>(value, 100)); }

#ifdef NORVA_TESTING
// A function-local static, built on first use, so every caller appends to or empties the same
// list.
std::vector<test_hooks::ShownCalibrationStatus>& shown_statuses() {
  static std::vector<test_hooks::ShownCalibrationStatus> shown;
  return shown;
}
std::optional<uint32_t> g_journal_write_fault;
uint32_t g_journal_writes = 0;
#endif

}  // namespace

// All limits are absolute instants counted from `t`, not from one another: a start at 1000 s gives
// 1110 s, 1145 s and 1180 s.
CalibrationBudget make_calibration_budget(base::MonotonicTime t) {
  return {kCalibrationRunDuration, saturating_after(t, kCalibrationEarlyStartOffset),
          saturating_after(t, kCalibrationLateStartOffset), saturating_after(t, kCalibrationHardDeadlineOffset)};
}

// Once a candidate exists, discovery must stop starting runs 35 s sooner, which leaves that time
// to the steps after it.
base::MonotonicTime discovery_start_limit(const CalibrationBudget& budget, bool any_candidate) {
  return any_candidate ? budget.earlyStartLimit : budget.lateStartLimit;
}

// A pass starting 120 s in gets 155 s. One starting early is raised to the late limit, and one
// starting late is held at the hard deadline.
base::MonotonicTime baseline_pass_limit(const CalibrationBudget& budget, base::MonotonicTime pass_start) {
  return std::max(budget.lateStartLimit, std::min(saturating_after(pass_start, budget.run), budget.hardDeadline));
}

// The returned tables have static lifetime, so a session can keep the reference. A value outside
// the listed languages leaves the switch and gets English.
const CalibrationTexts& calibration_texts(shared::Language language) {
  switch (language) {
    case shared::Language::portuguese:
      return kPortugueseTexts;
    case shared::Language::spanish:
      return kSpanishTexts;
    case shared::Language::english:
      break;
  }
  return kEnglishTexts;
}

// A backend without an engine number is shown as 0 instead of failing the status.
std::string format_calibration_run_status(const CalibrationTexts& texts, CalibrationText phase, GraphicsBackend backend,
                                          uint32_t i, uint32_t n) {
  std::string status(texts[phase]);
  status += '\n';
  status += texts[CalibrationText::engine_label];
  status += ' ' + std::to_string(backend_engine_number(backend).value_or(0)) + kMiddleDot + std::to_string(i) + '/' +
            std::to_string(n);
  return status;
}

std::string format_calibration_aa_status(std::string_view run_status, uint32_t sample_count) {
  return std::string(run_status) + kMiddleDot + std::to_string(sample_count) + 'x';
}

// Multiplies before dividing to keep the fraction until the end: k = 7 gives 91 / 10 = 9, hence
// 16.
uint8_t calibration_discovery_percent(uint32_t k) { return capped_percent(7 + 13 * k / 10); }

// An `n` of 0 is treated as 1, which avoids a division by zero. The product needs more than 8
// bits: 54 * 5 is already 270.
uint8_t calibration_baseline_percent(uint32_t k, uint32_t n) {
  return capped_percent(20 + 54 * k / std::max<uint32_t>(n, 1));
}

// Two repeats show 76 and 79, which stays below the 84 of the comparison step.
uint8_t calibration_repeat_percent(uint32_t k) { return capped_percent(76 + 3 * k); }

// Its two steps show 86 and 90, between the comparison's 84 and the decision's 94.
uint8_t calibration_aa_percent(uint32_t k) { return capped_percent(86 + 4 * k); }

// A lower percent only leaves the bar where it is; the new text is still shown.
void CalibrationProgress::show(std::string_view status, uint8_t percent) {
  shown_ = std::max(shown_, percent);
  shared::set_progress_window_status(window_, status, shown_);
#ifdef NORVA_TESTING
  // Records the percent the bar really had, not the one asked for.
  shown_statuses().push_back({std::string(status), shown_});
#endif
}

#ifdef NORVA_TESTING
std::vector<test_hooks::ShownCalibrationStatus> test_hooks::take_shown_calibration_statuses() {
  return std::exchange(shown_statuses(), {});
}

void test_hooks::set_journal_write_fault(std::optional<uint32_t> index) {
  g_journal_write_fault = index;
  g_journal_writes = 0;
}

uint32_t test_hooks::journal_writes_asked() { return g_journal_writes; }
#endif

// The window and the texts are held by reference and must outlive the session. `progress` uses the
// same window, so its statuses and the cancel flag belong to one place.
CalibrationSession::CalibrationSession(std::filesystem::path application_root, std::filesystem::path data_folder,
                                       InstalledBuild build_, shared::ProgressWindow& window_,
                                       CalibrationBudget budget_, CalibrationRunners runners_,
                                       const CalibrationTexts& texts_)
    : applicationRoot(std::move(application_root)),
      dataFolder(std::move(data_folder)),
      build(std::move(build_)),
      window(window_),
      budget(budget_),
      runners(std::move(runners_)),
      texts(texts_),
      progress(window_) {}

// The window's flag is loaded on each call, so a cancel that arrives between two steps is seen at
// the next check.
bool CalibrationSession::cancelRequested() const { return workerAbandoned || window.state->cancel_requested.load(); }

// Guards starts only: it does nothing to a run already under way.
bool CalibrationSession::mayStartRun(base::MonotonicTime limit) const { return !cancelRequested() && now() < limit; }

std::filesystem::path CalibrationSession::journalPath() const { return dataFolder / kCalibrationJournalFile; }

base::Result<void> CalibrationSession::writeJournal() const {
#ifdef NORVA_TESTING
  // The count grows before the fault is compared, so a write that fails still takes an index and
  // the ones after it go through.
  const uint32_t index = g_journal_writes++;
  if (g_journal_write_fault && *g_journal_write_fault == index) {
    return base::fail("journal write fault injected");
  }
#endif
  return write_calibration_journal(journalPath(), journal);
}

// `request.adapter` is dereferenced unchecked and must be set. A success here means that the
// journal was written, not that the worker ran: its failure is found in the appended attempt's
// outcome.
base::Result<void> run_journaled_measurement(CalibrationSession& s, MeasuredRunKind kind, std::string backend,
                                             const MeasurementRunRequest& request, std::string_view run_label) {
  const bool antialiasing = kind == MeasuredRunKind::antialiasing;
  // Copied, because `backend` is moved into the attempt further down.
  s.journal.pendingBackend = backend;
  s.journal.pendingAdapterSelector = request.adapter->selector;
  s.journal.pendingAdapterKind = request.adapter->kind;
  if (antialiasing) s.journal.pendingAaSampleCount = request.sampleCount;
  // Must reach the disk before the worker starts, so that a launcher that dies during the run
  // leaves a journal naming it. On an error no worker starts and no attempt is added.
  if (auto written = s.writeJournal(); !written) return written;

  // Starts as a failed spawn without a report; only a worker that returned a result overwrites
  // that.
  GraphicsCalibrationAttemptRecord attempt{std::move(backend),  request.adapter->selector,       request.adapter->kind,
                                           request.sampleCount, std::string(kOutcomeSpawnError), std::nullopt};
  auto run = s.runners.measurement(s.applicationRoot, s.dataFolder, s.build, s.progressState(), request);
  if (run) {
    attempt.outcome = run->outcome;
    attempt.report = std::move(run->report.report);
    // The attempt is still recorded below; the flags only affect what follows it.
    if (run->abandoned) {
      s.workerAbandoned = true;
      s.interrupted = true;
    }
  } else {
    // Reported but not returned, so one worker that cannot start does not end the whole
    // calibration.
    write_standard_error(std::string(run_label) + " nao iniciou: " + run.error().to_string() + "\n");
  }

  // The pending run is cleared and its attempt appended in memory first, then both go out in one
  // write. Writing between them would store a journal in which the run is neither pending nor
  // done.
  s.journal.pendingBackend.reset();
  s.journal.pendingAdapterSelector.reset();
  s.journal.pendingAdapterKind.reset();
  if (antialiasing) s.journal.pendingAaSampleCount.reset();
  (antialiasing ? s.journal.aaAttempts : s.journal.attempts).push_back(std::move(attempt));
  return s.writeJournal();
}

}  // namespace norva::launcher
