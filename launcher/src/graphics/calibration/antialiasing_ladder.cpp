/*
 * Measures the chosen adapter at higher antialiasing sample counts and turns the session's journal
 * into the final calibration decision. The decision step first derives s.choice from the 1x
 * attempts, then runs the ladder on that choice, and last builds the outcome from the choice
 * together with the ladder attempts now in the journal. All state passes through the session, so
 * the baseline pass must already have set resumedAttempts.
 */
#include "launcher/src/graphics/calibration/antialiasing_ladder.h"

#include <array>
#include <span>
#include <string>

#include "launcher/src/graphics/calibration/calibration_session.h"

namespace norva::launcher {
namespace {

using Attempt = GraphicsCalibrationAttemptRecord;

constexpr std::array<uint32_t, 2> kLadderSamples = {2, 4};

// The adapter as the selected 1x run saw it; no device binding.
GraphicsAdapterCandidate ladder_adapter(const Attempt& selected) {
  GraphicsAdapterCandidate adapter;
  adapter.selector = selected.adapterSelector;
  adapter.kind = selected.adapterKind;
  // The report is read without a test, so the caller must pass an attempt that holds one.
  adapter.label = selected.report->adapterLabel;
  adapter.details = selected.report->adapterDetails;
  adapter.hardwareAdapter = selected.report->hardwareAdapter;
  return adapter;
}

}  // namespace

base::Result<void> run_antialiasing_ladder(CalibrationSession& s, const CalibrationChoice& choice) {
  // Has to come before the dereference of choice.selected below. A choice without a ladder counts
  // as success.
  if (!aa_ladder_applies(choice)) return {};
  const Attempt& selected = *choice.selected;
  auto backend = parse_backend_name(selected.backend);
  if (!backend) return {};
  const GraphicsAdapterCandidate adapter = ladder_adapter(selected);
  for (uint32_t k = 0; k < kLadderSamples.size(); ++k) {
    const uint32_t samples = kLadderSamples[k];
    // Stopping here is no error: the caller tests for cancel and deadline itself once the ladder
    // returns.
    if (!s.mayStartRun(s.budget.hardDeadline)) break;
    // A skipped count keeps its place, so a lone 4x run is still shown as 2 of 2.
    if (aa_count_already_measured(s.journal.aaAttempts, selected, samples)) continue;
    auto status = format_calibration_run_status(s.texts, CalibrationText::antialiasing, *backend, k + 1, 2);
    s.progress.show(format_calibration_aa_status(status, samples), calibration_aa_percent(k));

    MeasurementRunRequest request;
    request.backend = *backend;
    request.adapter = &adapter;
    request.sampleCount = samples;
    request.hardDeadline = s.budget.hardDeadline;
    request.runDuration = s.budget.run;
    const std::string label = "prova grafica " + selected.backend + " AA " + std::to_string(samples) + "x";
    auto done = run_journaled_measurement(s, MeasuredRunKind::antialiasing, selected.backend, request, label);
    if (!done) return done;
  }
  return {};
}

base::Result<CalibrationDecision> decide_calibration(CalibrationSession& s) {
  s.progress.show(s.texts[CalibrationText::compare], kCalibrationComparePercent);
  // The clamp keeps subspan in range should the journal be shorter than it was at the baseline
  // pass. With 3 resumed attempts out of 5, fresh covers the last two.
  const auto resumed = std::min(s.resumedAttempts, s.journal.attempts.size());
  CalibrationDecisionInputs in;
  in.baseline = s.journal.attempts;
  in.fresh = std::span(s.journal.attempts).subspan(resumed);
  in.candidates = s.candidates;
  in.discoveries = s.journal.discoveries;
  in.functional = s.functional;
  if (s.preferredEngine) in.preferredEngine = *s.preferredEngine;
  in.history = s.history.lastConfidentProfile;
  in.cancelled = s.cancelRequested();
  in.nowUnixMs = base::now_unix_ms();
  s.choice = decide_calibration(in);
  s.contextChanged = s.choice.contextChanged;

  if (auto ladder = run_antialiasing_ladder(s, s.choice); !ladder) return std::unexpected(std::move(ladder.error()));

  s.progress.show(s.texts[CalibrationText::compare], kCalibrationDecisionPercent);
  // The outcome is fixed now: a cancel or the deadline reached during the ladder interrupts too.
  if (s.cancelRequested() || !(s.now() < s.budget.hardDeadline)) s.interrupted = true;
  CalibrationOutcomeInputs out;
  out.aaAttempts = s.journal.aaAttempts;
  out.candidates = s.candidates;
  out.discoveries = s.journal.discoveries;
  out.functional = s.functional;
  out.history = s.history.lastConfidentProfile;
  out.nativeD3d11Complete = s.packages.native_d3d11;
  out.interrupted = s.interrupted;
  // Read again because the ladder runs may have taken much of the budget since the first reading.
  out.nowUnixMs = base::now_unix_ms();
  return calibration_outcome(s.choice, out);
}

}  // namespace norva::launcher
