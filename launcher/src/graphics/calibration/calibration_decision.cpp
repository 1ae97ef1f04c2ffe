/*
 * Turns the measured attempts into one choice and that choice into the decision that is reported.
 * decide_calibration fills a CalibrationChoice step by step, each step reading fields set by
 * earlier ones, and select() then applies the precedence. aa_ladder_applies and
 * aa_count_already_measured tell whether further antialiasing runs are worthwhile.
 * calibration_outcome combines the choice with those runs, and automatic_profile_to_save needs
 * both the choice and its outcome.
 */
#include "launcher/src/graphics/calibration/calibration_decision.h"

#include <algorithm>
#include <set>

#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/calibration/report_picking.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/report_comparisons.h"
#include "launcher/src/graphics/model/report_judgements.h"
#include "launcher/src/graphics/model/report_ranking.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"

namespace norva::launcher {
namespace {

using Attempt = GraphicsCalibrationAttemptRecord;

// Copies the attempt, so the choice owns its records and can be copied or returned without
// pointing into the container that was searched. Null becomes an empty optional.
std::optional<Attempt> copy_of(const Attempt* attempt) {
  if (!attempt) return std::nullopt;
  return *attempt;
}

// The first pass accepts only qualified reports. The second takes any eligible one, so an
// unqualified report can still be the best when nothing better exists.
std::optional<Attempt> best_of(std::span<const Attempt> eligible) {
  if (const auto* best = select_best_eligible_report(eligible, nullptr, true)) return *best;
  return copy_of(select_best_eligible_report(eligible, nullptr, false));
}

// Excludes every backend whose engine number differs; engine 5, for example, leaves gl. There is
// no second pass for unqualified reports: an empty result lets the automatic rules decide.
std::optional<Attempt> preferred_best_of(std::span<const Attempt> eligible, uint32_t engine) {
  std::set<GraphicsBackend> excluded;
  for (GraphicsBackend b = 0; b < kBackendCount; ++b)
    if (backend_engine_number(b) != engine) excluded.insert(b);
  return copy_of(select_best_eligible_report(eligible, &excluded, true));
}

// The best clearly and consistently beats the functional route under the
// same conditions, so the route that booted before need not be kept.
bool best_displaces_functional(const Attempt& best, const Attempt& functional, bool context_changed) {
  // Every check that fails keeps the functional route, so a missing report or any doubt about
  // comparability favours the route that has already booted.
  if (context_changed || !best.report || !functional.report) return false;
  const auto& b = *best.report;
  const auto& f = *functional.report;
  if (measurement_conditions(b) != measurement_conditions(f)) return false;
  if (!report_is_qualified(b) || !report_is_qualified(f) || !clearly_outperforms(b, f)) return false;
  auto context = pick_better_report(best, functional).context;
  // "less" means b ranks ahead of f. Outperforming is not enough by itself; the full comparison
  // must agree.
  return compare_calibration_reports(b, f, context, false) == std::strong_ordering::less;
}

std::optional<Attempt> functional_attempt_of(const CalibrationChoice& c, const CalibrationDecisionInputs& in) {
  if (!in.functional || c.route != kRouteCurrent) return std::nullopt;
  // Searches c.measured, which can also hold attempts that the reference conditions kept out of
  // c.eligible.
  auto attempt = copy_of(find_eligible_attempt_report(*in.functional, c.measured));
  if (!attempt || !c.best) return attempt;
  // When the best is the functional route itself, it is selected as the best, without the
  // functional mark or its diagnostic code.
  if (attempt->backend == c.best->backend && attempt->adapterSelector == c.best->adapterSelector) return std::nullopt;
  if (best_displaces_functional(*c.best, *attempt, c.contextChanged)) return std::nullopt;
  return attempt;
}

// Needs every other field of the choice filled in, apart from those it sets itself.
void select(CalibrationChoice& c, const CalibrationDecisionInputs& in) {
  if (c.preferredBest) {
    c.selected = c.preferredBest;
    c.mode = kModeManual;
  } else if (c.functionalAttempt) {
    c.selected = c.functionalAttempt;
    c.markFunctional = true;
  } else {
    // With a revalidation pending, the best is still recorded here, but calibration_outcome boots
    // the revalidation profile instead.
    c.selected = c.best;
    c.markFunctional = c.revalidation.has_value();
  }
  c.retainedCandidate = retained_history_profile(in.history, c.eligible, in.nowUnixMs);
  // A provisional sample is the last resort. A retained history profile blocks it, so
  // retainedCandidate must be set first, and provisional and retained are never both true.
  if (!c.selected && !c.revalidation && !c.retainedCandidate && !in.cancelled && !c.contextChanged) {
    auto samples = collect_provisional_samples(c.eligible, in.fresh, in.functional);
    if (!samples.empty()) {
      c.selected = samples.front();
      c.provisional = true;
      c.provisionalSamples = std::move(samples);
    }
  }
  // History replaces the selection only when the selection proves nothing: there is none, it has
  // no report, or its report is inconclusive. A choice that follows the functional route is never
  // replaced.
  c.retained = !c.markFunctional && c.retainedCandidate &&
               (!c.selected || !c.selected->report || report_is_inconclusive(*c.selected->report));
}

const GraphicsCalibrationReport* report_of(const std::optional<Attempt>& attempt) {
  return attempt && attempt->report ? &*attempt->report : nullptr;
}

}  // namespace

CalibrationChoice decide_calibration(const CalibrationDecisionInputs& in) {
  CalibrationChoice c;
  c.measured = group_attempts_by_measurement(in.baseline);
  auto over_measured = keep_attempts_under_reference_conditions(c.measured);
  auto over_baseline = keep_attempts_under_reference_conditions({in.baseline.begin(), in.baseline.end()});
  c.eligible = std::move(over_measured.kept);
  // A change seen in either the grouped or the ungrouped attempts counts. Only kept was moved from
  // above, so the flag is still valid to read.
  c.contextChanged = over_measured.contextChanged || over_baseline.contextChanged;
  // The order from here on is fixed: the route reads c.measured, the functional attempt reads the
  // route and the best, and the revalidation reads the route and the preferred best.
  c.route = std::string(functional_route(in.functional, in.candidates, in.discoveries, c.measured));
  c.best = best_of(c.eligible);
  if (in.preferredEngine) c.preferredBest = preferred_best_of(c.eligible, *in.preferredEngine);
  c.functionalAttempt = functional_attempt_of(c, in);
  if (!c.preferredBest) c.revalidation = application_revalidation_profile(in.functional, c.route);
  select(c, in);
  return c;
}

bool aa_ladder_applies(const CalibrationChoice& c) {
  const auto* report = report_of(c.selected);
  // A revalidated or retained profile does not come from the selected attempt, so more runs of
  // that attempt would not change what boots.
  return !c.contextChanged && !c.revalidation && !c.retained && report && report_is_qualified(*report);
}

bool aa_count_already_measured(std::span<const Attempt> aa_attempts, const Attempt& selected, uint32_t sample_count) {
  if (!selected.report) return false;
  auto backend = parse_backend_name(selected.backend);
  std::vector<const Attempt*> same;
  // Attempts are collected whatever their outcome, so two failed runs of a count are enough to
  // stop trying it.
  for (const auto& a : aa_attempts)
    if (a.backend == selected.backend && a.adapterSelector == selected.report->adapterSelector &&
        a.sampleCount == sample_count)
      same.push_back(&a);
  if (same.size() >= 2) return true;
  return backend && std::ranges::any_of(same, [&](const Attempt* a) {
           return a->report && a->report->adapterKind == a->adapterKind &&
                  same_measurement_conditions(*a->report, *selected.report, *backend, sample_count);
         });
}

// The first branch that applies sets the profile and state. Confidence stays 0 unless a branch
// assigns it.
CalibrationDecision calibration_outcome(const CalibrationChoice& c, const CalibrationOutcomeInputs& in) {
  CalibrationDecision d;
  d.candidates.assign(in.candidates.begin(), in.candidates.end());
  d.functional = in.functional;
  d.discoveries.assign(in.discoveries.begin(), in.discoveries.end());
  d.measured = c.measured;
  d.route = c.route;
  d.contextChanged = c.contextChanged;
  d.interrupted = in.interrupted;
  const auto* selected_report = report_of(c.selected);

  if (c.revalidation) {
    d.chosen = *c.revalidation;
    d.state = in.interrupted ? kStateDeferred : kStateInconclusive;
  } else if (c.retained) {
    d.chosen = c.retainedCandidate->first;
    d.state = in.interrupted ? kStateDeferred : kStateRetainedPrevious;
    d.confidence = c.retainedCandidate->second;
  } else if (c.selected) {
    // A selected attempt always names a known backend; the software renderer
    // only stands in should that ever not hold.
    d.chosen = profile_for_selected_attempt(*c.selected, c.eligible, in.aaAttempts)
                   .value_or(software_fallback_profile(in.nativeD3d11Complete));
    // The provisional test comes first, so a provisional choice stays inconclusive even when
    // interrupted. An interrupted measurement is deferred but keeps its confidence.
    bool qualified = selected_report && report_is_qualified(*selected_report);
    if (c.provisional)
      d.state = kStateInconclusive;
    else if (in.interrupted)
      d.state = kStateDeferred;
    else
      d.state = c.contextChanged || !qualified ? kStateInconclusive : kStateMeasured;
    if (!c.provisional && !c.contextChanged && selected_report) d.confidence = gameplay_confidence(*selected_report);
  } else if (in.interrupted) {
    auto [profile, confidence] = deferred_profile(in.history, in.candidates, in.nativeD3d11Complete, in.nowUnixMs);
    d.chosen = std::move(profile);
    d.state = kStateDeferred;
    d.confidence = confidence;
  } else {
    d.chosen = software_fallback_profile(in.nativeD3d11Complete);
    d.state = kStateSoftwareFallback;
  }

  // A revalidated route has no usable measurement, so the selected report, which belongs to
  // another route, must not supply codes. d.chosen has to be set by now because its software flag
  // is passed along.
  const GraphicsCalibrationReport* coded = c.revalidation ? nullptr : selected_report;
  d.codes = calibration_diagnostic_codes(coded, {c.contextChanged, in.interrupted, c.retained, d.chosen.software});
  if (c.markFunctional) add_diagnostic_code(d.codes, c.revalidation ? kCodeRevalidationRoute : kCodeFunctionalRoute);
  return d;
}

std::optional<GraphicsBootProfile> automatic_profile_to_save(const CalibrationChoice& c, const CalibrationDecision& d,
                                                             std::span<const Attempt> aa_attempts) {
  if (c.mode == kModeAutomatic) return d.chosen;
  // Repeats the automatic order of select(). Revalidation needs no case here, since a manual
  // choice exists only with a preferred best, which rules revalidation out.
  const auto& automatic = c.functionalAttempt ? c.functionalAttempt : c.best;
  if (!automatic) return std::nullopt;
  return profile_for_selected_attempt(*automatic, c.eligible, aa_attempts);
}

}  // namespace norva::launcher
