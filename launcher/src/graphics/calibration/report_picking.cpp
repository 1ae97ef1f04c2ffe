/*
 * Judges calibration attempts without changing them: each function reads the records it is given
 * and returns a verdict, a pointer, a copy or a regrouped list. Checks run from the cheapest
 * disqualifier to the finer comparison, so a missing report or a wrong adapter ends the matter
 * before any timing is read. Matching goes by backend text and adapter selector, with the adapter
 * kind added where a route or a candidate must be the same device. Repeated measurements are first
 * grouped by key and then reduced to one attempt per group.
 */
#include "launcher/src/graphics/calibration/report_picking.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "launcher/src/boot/scene_metrics.h"
#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/model/report_comparisons.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {

namespace {

using Attempt = GraphicsCalibrationAttemptRecord;

// Returns a pointer into the report, so the report must outlive it; null when no scene has that
// name, which callers have to check.
const GraphicsCalibrationSceneReport* gameplay_scene(const GraphicsCalibrationReport& report) {
  for (const auto& s : report.scenes)
    if (s.name == "gameplay") return &s;
  return nullptr;
}

// The selector must agree in the attempt and in its report, while the kind is taken from the
// report. Runs above 1x are left out, so a slow antialiasing run cannot reject the route.
bool is_route_attempt(const GraphicsFunctionalProfile& p, GraphicsBackend backend, const Attempt& a) {
  return a.backend == p.backend && a.adapterSelector == p.adapterSelector && a.sampleCount == 1 && a.report &&
         report_meets_contract(*a.report, backend, 1) && a.report->adapterSelector == p.adapterSelector &&
         a.report->adapterKind == p.adapterKind;
}

}  // namespace

// The result points at one of the arguments, so both must outlive it; a temporary passed here
// would leave a dangling pointer.
BetterReport pick_better_report(const Attempt& first, const Attempt& second) {
  BetterReport out;
  if (first.report && second.report) {
    const GraphicsCalibrationReport* pair[] = {&*first.report, &*second.report};
    out.context = comparison_context_for_reports(pair);
  }
  // Cleared on every path, so the returned context carries no pointer to a report along with its
  // flags.
  out.context.reference = nullptr;
  bool first_ok = first.report && report_is_qualified(*first.report);
  bool second_ok = second.report && report_is_qualified(*second.report);
  // Qualification outranks any timing: a qualified report beats an unqualified one however fast
  // that one was. Past these two checks both reports are known to be present.
  if (!first_ok) {
    out.better = second_ok ? &second : nullptr;
    return out;
  }
  if (!second_ok) {
    out.better = &first;
    return out;
  }
  const auto& a = *first.report;
  const auto& b = *second.report;
  auto order = compare_calibration_reports(a, b, out.context, true);
  if (order == std::strong_ordering::equal) order = std::tie(a.backend, a.adapterSelector) <=> std::tie(b.backend, b.adapterSelector);
  // A full tie falls to the first argument, so the order of the arguments matters only then.
  out.better = order == std::strong_ordering::greater ? &second : &first;
  return out;
}

std::pair<bool, uint32_t> aa_attempt_is_acceptable(GraphicsBackend backend, std::string_view selector,
                                                   const Attempt& reference, double budget_ms, const Attempt& attempt) {
  std::pair<bool, uint32_t> no{false, attempt.sampleCount};
  if (!attempt.report || !reference.report) return no;
  const auto& r = *attempt.report;
  if (attempt.backend != backend_name(backend) || attempt.adapterSelector != selector) return no;
  // The attempt and its report must tell the same story, otherwise the timings could belong to
  // another sample count or device.
  if (attempt.sampleCount != r.sampleCount || attempt.adapterKind != r.adapterKind) return no;
  if (!same_measurement_conditions(r, *reference.report, backend, attempt.sampleCount)) return no;
  if (!report_is_qualified(r)) return no;
  // The limits are written as negated comparisons so that a NaN time, for which every comparison
  // is false, is refused instead of slipping through.
  if (!(gameplay_p95_frame_ms(r.scenes) <= 12.5) || !(gameplay_average_frame_ms(r.scenes) <= 10)) return no;
  // Leaves a fifth of the budget free: at 60 Hz it is 16.67 ms, so a worst p95 of 13.3 passes and
  // 13.4 does not.
  if (!(gameplay_worst_p95_ms(r.scenes) <= 0.8 * budget_ms)) return no;
  const auto* gameplay = gameplay_scene(r);
  if (!gameplay || gameplay->deadlineMisses != 0) return no;
  // The bar follows the reference but stops at 0.82. Against a reference of 0.99 a confidence of
  // 0.83 is enough; against 0.7 the bar is 0.7.
  if (!(gameplay_confidence(r) >= std::min(gameplay_confidence(*reference.report), 0.82))) return no;
  return {true, attempt.sampleCount};
}

std::string_view functional_route(const std::optional<GraphicsFunctionalProfile>& profile,
                                  std::span<const GraphicsCalibrationCandidate> candidates,
                                  std::span<const GraphicsAdapterDiscoveryRecord> discoveries,
                                  std::span<const Attempt> attempts) {
  if (!profile) return kRouteNone;
  const auto& p = *profile;
  auto record = std::ranges::find_if(discoveries, [&](const auto& d) { return d.backend == p.backend; });
  // Tested before the attempts, so a missing package wins even over an eligible run.
  if (record != discoveries.end() && record->outcome == "package-unavailable") return kRoutePackageUnavailable;
  bool discovered = std::ranges::any_of(candidates, [&](const GraphicsCalibrationCandidate& c) {
    return backend_name(c.backend) == p.backend && c.adapter.selector == p.adapterSelector &&
           c.adapter.kind == p.adapterKind && c.adapter.hardwareAdapter;
  });
  // Absence needs a discovery that came to a result. Without a record, or with an outcome such as
  // "deferred", the adapter may still exist and the attempts decide.
  if (!discovered && record != discoveries.end() &&
      (record->outcome == "available" || record->outcome == "no-adapter" || record->outcome == "no-hardware-adapter"))
    return kRouteAdapterAbsent;
  if (auto backend = parse_backend_name(p.backend)) {
    for (const Attempt& a : attempts) {
      // The first attempt with a verdict against the route ends the loop; eligible and incomplete
      // ones are passed over, so a later rejection still beats an earlier good run.
      if (!is_route_attempt(p, *backend, a)) continue;
      const auto& r = *a.report;
      if (r.failureCategory == "device-or-renderer" || r.unsupportedFeatures.value_or(0) != 0 ||
          r.omittedSceneElements.value_or(0) != 0 || r.transitionFailures != 0)
        return kRouteRejected;
      // Comes after the hard faults on purpose: an incomplete run that met an unsupported feature
      // is still a rejection.
      if (r.failureCategory == "incomplete") continue;
      if (!(r.success && r.hardwareAdapter && r.renderPathIntegrityPassed)) return kRouteRejected;
      if (is_eligible_report(r)) continue;
      const auto* gameplay = gameplay_scene(r);
      // Slowness counts only with at least two clean blocks and no contaminated one; otherwise
      // outside load could be the cause, and the route is left open.
      if (gameplay && gameplay->contaminatedBlocks == 0 && gameplay->cleanBlocks > 1) return kRoutePerformanceRejected;
    }
  }
  if (find_eligible_attempt_report(p, attempts)) return kRouteCurrent;
  return kRouteApplicationRevalidation;
}

std::vector<std::vector<Attempt>> measurement_groups(std::span<const Attempt> attempts) {
  // std::string orders bytes as unsigned values, a proper prefix first.
  std::map<std::tuple<std::string, std::string, uint32_t>, std::vector<Attempt>> groups;
  // Within a group the attempts keep their input order.
  for (const Attempt& a : attempts) groups[{a.backend, a.adapterSelector, a.sampleCount}].push_back(a);
  std::vector<std::vector<Attempt>> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) out.push_back(std::move(group));
  return out;
}

std::vector<Attempt> group_attempts_by_measurement(std::span<const Attempt> attempts) {
  return select_robust_window_report(measurement_groups(attempts));
}

std::vector<SavedBinding> collect_adapter_bindings(std::span<const GraphicsCalibrationCandidate> candidates,
                                                   std::span<const GraphicsCalibratedProfileEvidence> evidence,
                                                   std::span<const Attempt> attempts) {
  return next_qualified_adapter_binding(candidates, evidence, attempts);
}

bool candidate_matches_attempt(const Attempt& attempt, const GraphicsCalibrationCandidate& candidate) {
  return attempt.backend == backend_name(candidate.backend) && attempt.adapterSelector == candidate.adapter.selector &&
         attempt.adapterKind == candidate.adapter.kind;
}

std::optional<Attempt> attempt_matches_backend_selector(const std::optional<Attempt>& attempt, GraphicsBackend backend,
                                                        const std::optional<std::string>& selector) {
  // An absent selector matches nothing, and the comparison is exact: "gpu-" does not match
  // "gpu-a". Unlike the candidate match above, the adapter kind is not looked at.
  if (!attempt || !selector || attempt->backend != backend_name(backend) || attempt->adapterSelector != *selector)
    return std::nullopt;
  return attempt;
}

}  // namespace norva::launcher
