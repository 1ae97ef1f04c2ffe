/*
 * Plans the second runs in steps: repeated baseline attempts are condensed to representatives,
 * candidates are ranked on those, the functional route may be pulled to the front, and gameplay
 * recovery runs go before everything else. The cap is applied last, so entries placed earlier push
 * confirmation runs off the end. The raw baseline travels beside the representatives because
 * counting the runs of a route needs the single attempts. Nothing is remembered between calls.
 */
#include "launcher/src/graphics/calibration/repeat_ranking.h"

#include <algorithm>

#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/calibration/report_picking.h"
#include "launcher/src/graphics/calibration/result_profiles.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_judgements.h"
#include "launcher/src/graphics/model/report_ranking.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"

namespace norva::launcher {
namespace {

using Attempt = GraphicsCalibrationAttemptRecord;
using Candidate = GraphicsCalibrationCandidate;

bool same_adapter(const Candidate& a, const Candidate& b) {
  return a.backend == b.backend && a.adapter.selector == b.adapter.selector;
}

// An absent count is treated like zero: it is no evidence against the route.
bool has_quantity(const std::optional<uint32_t>& count) { return count && *count != 0; }

// A single baseline run of the functional route that says nothing against
// it: no report, a broken report, or a clean run that is not yet proven.
bool functional_run_is_unproven(const Attempt& only) {
  if (!only.report) return true;
  const auto& r = *only.report;
  auto backend = parse_backend_name(only.backend);
  // The contract is checked before the counts below, since the numbers of a report that breaks it
  // prove nothing; such a run leaves the route unproven instead of rejected.
  if (!backend || !report_meets_contract(r, *backend, 1)) return true;
  if (has_quantity(r.unsupportedFeatures) || has_quantity(r.omittedSceneElements) || r.transitionFailures != 0)
    return false;
  // An incomplete run is let through although it did not succeed, because stopping early does not
  // speak against the route.
  bool sound = r.failureCategory == "incomplete" || (r.success && r.hardwareAdapter && r.renderPathIntegrityPassed);
  if (!sound) return false;
  return !(report_is_qualified(r) && report_confidence_level(r) == ConfidenceLevel::high);
}

void prefer_functional_candidate(std::vector<Candidate>& ranked, std::span<const Candidate> candidates,
                                 std::span<const Attempt> baseline, const GraphicsFunctionalProfile& functional) {
  auto it = std::ranges::find_if(candidates, [&](const Candidate& c) {
    return adapter_matches_functional_profile(functional, c.backend, c.adapter);
  });
  if (it == candidates.end()) return;
  std::vector<const Attempt*> runs;
  for (const auto& a : baseline)
    if (a.backend == backend_name(it->backend) && a.adapterSelector == it->adapter.selector) runs.push_back(&a);
  // Exactly one run qualifies: with none there is nothing to confirm, and with two the repeat has
  // already happened. The sample count is not compared, so a run at 2x counts as well.
  if (runs.size() != 1 || !functional_run_is_unproven(*runs.front())) return;
  // Erasing comes before trimming, so the route does not use up the one place left for another
  // candidate. With gl as the route, [gl, dx12, vulkan] becomes [dx12, vulkan], then [dx12], and
  // finally [gl, dx12].
  std::erase_if(ranked, [&](const Candidate& c) {
    return c.backend < kBackendCount && functional.backend == backend_name(c.backend) &&
           functional.adapterSelector == c.adapter.selector && functional.adapterKind == c.adapter.kind;
  });
  if (ranked.size() > 1) ranked.resize(1);
  ranked.insert(ranked.begin(), *it);
}

std::vector<Candidate> rank_measured_candidates(std::span<const Candidate> candidates,
                                                std::span<const Attempt> baseline, std::span<const Attempt> measured) {
  auto reference = reference_conditions(measured);
  std::vector<const GraphicsCalibrationReport*> comparable;
  // Without reference conditions every report takes part in the comparison context.
  for (const auto& a : measured)
    if (a.report && (!reference || measurement_conditions(*a.report) == *reference)) comparable.push_back(&*a.report);
  ReportComparisonContext context = comparison_context_for_reports(comparable);
  auto tiered = next_measured_candidate(candidates, baseline, measured, reference);
  sort_candidates_by_tier_and_report(tiered, context);
  std::vector<Candidate> ranked;
  ranked.reserve(tiered.size());
  for (auto& m : tiered) ranked.push_back({m.backend, std::move(m.adapter)});
  return ranked;
}

}  // namespace

std::vector<Candidate> plan_gameplay_recovery_runs(std::span<const Attempt> baseline, std::span<const Attempt> fresh,
                                                   std::span<const Candidate> candidates,
                                                   const std::optional<GraphicsFunctionalProfile>& functional) {
  auto filtered = keep_attempts_under_reference_conditions(group_attempts_by_measurement(baseline));
  if (filtered.contextChanged) return {};
  // One eligible report, or below one provisional sample, already gives the calibration something
  // to choose, so no recovery run is spent.
  if (select_best_eligible_report(filtered.kept, nullptr, false) != nullptr) return {};
  if (!collect_provisional_samples(filtered.kept, fresh, functional).empty()) return {};
  auto recovery = next_gameplay_recovery_candidate(candidates, baseline, fresh);
  // The size check also protects the resize: on a list of one it would grow the list and append an
  // empty candidate.
  if (recovery.size() >= 2) {
    std::optional<std::string> preferred;
    if (functional) preferred = functional->backend;
    sort_candidates_preferred_first(recovery, preferred);
    recovery.resize(kMaxRepeatRuns);
  }
  return recovery;
}

bool in_recovery_list(std::span<const Candidate> recovery, const Candidate& candidate) {
  return std::ranges::any_of(recovery, [&](const Candidate& c) { return same_adapter(c, candidate); });
}

RepeatRunPlan plan_repeat_runs(const RepeatRankingInputs& in) {
  static const std::optional<GraphicsFunctionalProfile> kNoFunctional;
  static const std::optional<GraphicsCalibrationHistoryEntry> kNoHistory;
  // Null inputs fall back to the static empty optionals; both branches are const lvalues, so the
  // references bind without a copy and stay valid.
  const auto& functional = in.functional ? *in.functional : kNoFunctional;
  const auto& history = in.history ? *in.history : kNoHistory;

  auto measured = group_attempts_by_measurement(in.baseline);
  RepeatRunPlan plan;
  plan.ranked = rank_measured_candidates(in.candidates, in.baseline, measured);
  // Takes the raw baseline, not the representatives, which would make two runs of one measurement
  // look like a single one.
  if (functional) prefer_functional_candidate(plan.ranked, in.candidates, in.baseline, *functional);

  auto route = functional_route(functional, in.candidates, in.discoveries, measured);
  bool revalidation = application_revalidation_profile(functional, route).has_value();
  bool retained = retained_history_profile(history, measured, in.nowUnixMs).has_value();
  if (!revalidation && !retained)
    plan.recovery = plan_gameplay_recovery_runs(in.baseline, in.fresh, in.candidates, functional);

  // Removed first so that a candidate planned for recovery is not run twice. With recovery [A] and
  // ranked [B, A, C] the list becomes [A, B, C], and the cap leaves [A, B].
  std::erase_if(plan.ranked, [&](const Candidate& c) { return in_recovery_list(plan.recovery, c); });
  plan.ranked.insert(plan.ranked.begin(), plan.recovery.begin(), plan.recovery.end());
  if (plan.ranked.size() > kMaxRepeatRuns) plan.ranked.resize(kMaxRepeatRuns);
  return plan;
}

}  // namespace norva::launcher
