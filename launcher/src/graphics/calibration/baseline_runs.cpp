// The 1x runs of a calibration: one baseline run per candidate that still
// needs one, within the baseline limit, then at most two repeat runs.
#include <algorithm>
#include <span>
#include <string>

#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/calibration/repeat_ranking.h"
#include "launcher/src/graphics/calibration/report_picking.h"

namespace norva::launcher {
namespace {

using Attempt = GraphicsCalibrationAttemptRecord;
using Candidate = GraphicsCalibrationCandidate;

// Backend and selector together identify a candidate; label and kind play no part. The same
// adapter under two backends is two candidates.
bool names_candidate(const Attempt& a, const Candidate& c) {
  return a.backend == backend_name(c.backend) && a.adapterSelector == c.adapter.selector;
}

// The attempts added since the baseline pass began. The span points into the journal, so take a
// new one after a run has appended to it.
std::span<const Attempt> fresh_attempts(const CalibrationSession& s) {
  return std::span(s.journal.attempts).subspan(std::min(s.resumedAttempts, s.journal.attempts.size()));
}

// One 1x run of the candidate, recorded in the journal before and after.
base::Result<void> measure_once(CalibrationSession& s, const Candidate& c, base::MonotonicTime limit,
                                bool gameplay_recovery, std::string_view failed_start) {
  const std::string name(backend_name(c.backend));
  MeasurementRunRequest request;
  request.backend = c.backend;
  request.adapter = &c.adapter;
  request.sampleCount = 1;
  request.hardDeadline = limit;
  request.runDuration = s.budget.run;
  request.gameplayRecovery = gameplay_recovery;
  // The label opens the line printed when the worker cannot start, such as "prova grafica vulkan".
  return run_journaled_measurement(s, MeasuredRunKind::one_sample, name, request, std::string(failed_start) + name);
}

}  // namespace

base::Result<void> run_baseline_pass(CalibrationSession& s) {
  // Fixed once for the whole pass, so slow runs do not push the limit back.
  const base::MonotonicTime limit = baseline_pass_limit(s.budget, s.now());
  // Must be stored before the first run: attempts from this index on count as fresh in the repeat
  // pass and in the decision.
  s.resumedAttempts = s.journal.attempts.size();
  const auto n = static_cast<uint32_t>(s.candidates.size());
  for (uint32_t k = 0; k < n; ++k) {
    // A copy, so the adapter pointer in the request does not depend on s.candidates during the
    // run.
    const Candidate c = s.candidates[k];
    const auto& attempts = s.journal.attempts;
    auto earlier = std::ranges::count_if(attempts, [&](const Attempt& a) { return names_candidate(a, c); });
    bool measured_now =
        std::ranges::any_of(attempts, [&](const Attempt& a) { return names_candidate(a, c) && a.report; });
    // Resumed attempts count here too, despite the name measured_now. One earlier timeout still
    // allows a run; one report or two failures rule it out.
    if (measured_now || earlier >= 2) continue;
    if (!s.mayStartRun(limit)) {
      s.interrupted = true;
      break;
    }
    s.progress.show(format_calibration_run_status(s.texts, CalibrationText::baseline, c.backend, k + 1, n),
                    calibration_baseline_percent(k, n));
    if (auto done = measure_once(s, c, limit, false, "prova grafica "); !done) return done;
    // back() is the attempt just recorded. Setting the flag here also covers the last candidate,
    // after which no further start check would notice the deferral.
    if (s.journal.attempts.back().outcome == kOutcomeDeferred) s.interrupted = true;
  }
  return {};
}

base::Result<void> run_repeat_pass(CalibrationSession& s) {
  RepeatRankingInputs in;
  in.baseline = s.journal.attempts;
  in.fresh = fresh_attempts(s);
  in.candidates = s.candidates;
  in.discoveries = s.journal.discoveries;
  in.functional = &s.functional;
  in.history = &s.history.lastConfidentProfile;
  in.nowUnixMs = base::now_unix_ms();
  const RepeatRunPlan plan = plan_repeat_runs(in);

  const auto n = static_cast<uint32_t>(plan.ranked.size());
  for (uint32_t k = 0; k < n; ++k) {
    const Candidate& c = plan.ranked[k];
    // Unlike in the baseline pass, running out of time here does not mark the session interrupted,
    // since repeats only add confidence.
    if (!s.mayStartRun(s.budget.hardDeadline)) break;
    if (k > 0 && !plan.recovery.empty()) {
      // A provisional choice exists now: a second recovery run would add nothing to it.
      auto measured = group_attempts_by_measurement(s.journal.attempts);
      if (!collect_provisional_samples(measured, fresh_attempts(s), s.functional).empty()) break;
    }
    // The plan may name a candidate that the baseline pass never reached. Its first run then gets
    // the baseline text.
    bool repeated = std::ranges::any_of(s.journal.attempts, [&](const Attempt& a) { return names_candidate(a, c); });
    auto phase = repeated ? CalibrationText::repeat : CalibrationText::baseline;
    s.progress.show(format_calibration_run_status(s.texts, phase, c.backend, k + 1, n), calibration_repeat_percent(k));
    bool recovery = in_recovery_list(plan.recovery, c);
    if (auto done = measure_once(s, c, s.budget.hardDeadline, recovery, "repeticao grafica "); !done) return done;
  }
  return {};
}

}  // namespace norva::launcher
