/*
 * Reduces calibration attempts to decisions. Attempts are first compared by measurement
 * conditions, and repeated windows of one measurement are narrowed to a single representative.
 * Other functions pick candidates for a repeat or a gameplay recovery run, collect provisional
 * samples, and turn attempts into profile evidence, which together with the baseline yields
 * adapter bindings. The functions share no mutable state, but some results point into their
 * inputs, so those inputs must outlive them.
 */
#include "launcher/src/graphics/calibration/measured_candidates.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/calibration/report_picking.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/report_comparisons.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {

namespace {

using Attempt = GraphicsCalibrationAttemptRecord;
using Report = GraphicsCalibrationReport;

// The pointer refers into the report and is null when no scene has that name; callers must check
// it.
const GraphicsCalibrationSceneReport* gameplay_scene(const Report& report) {
  for (const auto& s : report.scenes)
    if (s.name == "gameplay") return &s;
  return nullptr;
}

bool is_incomplete(const Report& r) { return r.failureCategory == "incomplete"; }

// A single contaminated block fails the test, however many clean ones there are. A report without
// a gameplay scene fails too.
bool has_clean_gameplay(const Report& r) {
  const auto* g = gameplay_scene(r);
  return g && g->contaminatedBlocks == 0 && g->cleanBlocks >= kMinCleanGameplayBlocks;
}

bool names_adapter(const Attempt& a, std::string_view backend, std::string_view selector) {
  return a.backend == backend && a.adapterSelector == selector;
}

// Counts 1x attempts whether or not they carry a report, so a run that produced none still uses up
// one of the two runs that callers allow.
size_t count_baseline(std::span<const Attempt> baseline, std::string_view backend, std::string_view selector) {
  return std::ranges::count_if(baseline, [&](const Attempt& a) { return names_adapter(a, backend, selector) && a.sampleCount == 1; });
}

// A 1x attempt whose report keeps the contract and names the attempt's adapter.
bool is_sound_1x(const Attempt& a) {
  auto backend = parse_backend_name(a.backend);
  return backend && a.sampleCount == 1 && a.report && report_meets_contract(*a.report, *backend, 1) &&
         a.report->adapterSelector == a.adapterSelector && a.report->adapterKind == a.adapterKind;
}

}  // namespace

MeasurementConditions measurement_conditions(const Report& r) {
  return {r.workloadSuiteVersion, r.targetWidth, r.targetHeight, scale_key(r), r.refreshMilliHz};
}

double capped_gameplay_confidence(const Report& report) { return gameplay_confidence(report); }

// Failed runs and software adapters have no vote. If 1920x1080 and 2560x1440 each have two reports
// and the suite versions agree, the wider target wins, because width is compared next.
std::optional<MeasurementConditions> reference_conditions(std::span<const Attempt> attempts) {
  std::map<MeasurementConditions, size_t> counts;
  for (const Attempt& a : attempts)
    if (a.report && a.report->success && a.report->hardwareAdapter) ++counts[measurement_conditions(*a.report)];
  std::optional<MeasurementConditions> best;
  size_t best_count = 0;
  // Ascending keys: a later key with an equal count is the greater tuple.
  for (const auto& [conditions, count] : counts)
    if (count >= best_count) best = conditions, best_count = count;
  return best;
}

// Without a reference there is nothing to compare with, so all attempts stay. Attempts that failed
// or have no report stay as well, whatever their conditions.
ConditionFilter keep_attempts_under_reference_conditions(std::vector<Attempt> attempts) {
  auto reference = reference_conditions(attempts);
  if (!reference) return {std::move(attempts), false};
  ConditionFilter out;
  for (Attempt& a : attempts) {
    bool other = a.report && a.report->success && measurement_conditions(*a.report) != *reference;
    // A software success under other conditions is dropped without setting the flag; only hardware
    // reports signal a changed context. The report is read here before the move below can empty
    // the attempt.
    if (other && a.report->hardwareAdapter) out.contextChanged = true;
    if (!other) out.kept.push_back(std::move(a));
  }
  return out;
}

// Absent optional counters are taken as zero, so a count that was not reported is no defect. A run
// without any resize does not pass.
bool is_structurally_complete_success(const Report& r) {
  return r.success && r.hardwareAdapter && r.renderPathIntegrityPassed && r.failureCategory != "device-or-renderer" &&
         r.unsupportedFeatures.value_or(0) == 0 && r.omittedSceneElements.value_or(0) == 0 &&
         r.transitionFailures == 0 && r.resizeTransitions != 0 && r.scenes.size() == 3 &&
         std::ranges::all_of(r.scenes, [](const auto& s) { return s.presentedFrames != 0; });
}

// The group must not be empty. Windows that keep the contract are filtered step by step, and each
// filter runs only when some window is sure to survive it, so the middle element taken at the end
// exists.
Attempt robust_window_report(std::span<const Attempt> group) {
  std::vector<const Attempt*> windows;
  for (const Attempt& a : group) {
    auto backend = parse_backend_name(a.backend);
    if (backend && a.report && report_meets_contract(*a.report, *backend, a.sampleCount)) windows.push_back(&a);
  }
  // With no window to judge, the latest attempt stands for the group unchanged.
  if (windows.empty()) return group.back();
  // One window with a renderer defect outweighs all good ones. The first in group order is
  // returned, before any filter could drop it.
  for (const Attempt* w : windows)
    if (report_has_renderer_defect(*w->report)) return *w;

  auto drop = [&windows](auto&& pred) { std::erase_if(windows, pred); };
  auto last_success = std::ranges::find_if(windows.rbegin(), windows.rend(), [](const Attempt* w) { return w->report->success; });
  if (last_success != windows.rend()) {
    // The conditions are copied out before erasing, which would invalidate the iterator. The
    // latest success sets them, so it survives; failed windows are not judged by conditions here.
    auto conditions = measurement_conditions(*(*last_success)->report);
    drop([&](const Attempt* w) { return w->report->success && measurement_conditions(*w->report) != conditions; });
  }
  // Once one window is a complete success, incomplete ones that fall short of that no longer take
  // part in the median.
  if (std::ranges::any_of(windows, [](const Attempt* w) { return is_structurally_complete_success(*w->report); }))
    drop([](const Attempt* w) { return is_incomplete(*w->report) && !is_structurally_complete_success(*w->report); });
  if (std::ranges::any_of(windows, [](const Attempt* w) { return report_is_qualified(*w->report); }))
    drop([](const Attempt* w) {
      const Report& r = *w->report;
      // Beside qualified windows, only those stay that are not incomplete and have clean gameplay.
      // They may pull the median down, so a mixed group is not represented by its qualified runs
      // alone.
      return !report_is_qualified(r) && !(!is_incomplete(r) && !r.scenes.empty() && has_clean_gameplay(r));
    });
  // When every remaining window is incomplete, the playable ones speak for the group if there are
  // any.
  if (std::ranges::all_of(windows, [](const Attempt* w) { return is_incomplete(*w->report); }) &&
      std::ranges::any_of(windows, [](const Attempt* w) { return is_incomplete_but_playable_report(*w->report); }))
    drop([](const Attempt* w) { return !is_incomplete_but_playable_report(*w->report); });

  std::vector<const Report*> reports;
  std::vector<GraphicsAttemptReport> pairs;
  for (const Attempt* w : windows) {
    reports.push_back(&*w->report);
    pairs.push_back({w, &*w->report});
  }
  auto context = comparison_context_for_reports(reports);
  sort_attempts_by_report(pairs, context);
  const size_t n = pairs.size();
  // For an even count this is the upper of the two middle windows: index 1 of 2, index 2 of 4. It
  // is a copy, so the edits below leave the caller's group alone.
  Attempt representative = *pairs[n / 2].attempt;

  std::vector<double> confidences;
  for (const Report* r : reports) confidences.push_back(capped_gameplay_confidence(*r));
  sort_f64_total_order(confidences);
  // The median is taken apart from the report ranking. With confidences 0.9, 0.6 and 0.8 it is
  // 0.8: a representative at 0.9 is lowered to 0.8, one at 0.6 keeps its value.
  const double median = confidences[n / 2];
  for (auto& scene : representative.report->scenes) {
    if (scene.name != "gameplay") continue;
    // Confidence is only ever lowered, and a NaN on either side leaves it as it was.
    if (!std::isnan(scene.confidence) && !std::isnan(median) && median < scene.confidence) scene.confidence = median;
    break;
  }
  // The count is the one after filtering, so a lone survivor of a larger group keeps its own
  // outcome.
  if (n >= 2) representative.outcome = std::string(kOutcomeRobustWindow);
  return representative;
}

std::vector<Attempt> select_robust_window_report(std::span<const std::vector<Attempt>> groups) {
  std::vector<Attempt> out;
  for (const auto& group : groups)
    if (!group.empty()) out.push_back(robust_window_report(group));
  return out;
}

std::vector<GraphicsMeasuredCandidate> next_measured_candidate(std::span<const GraphicsCalibrationCandidate> candidates,
                                                               std::span<const Attempt> baseline,
                                                               std::span<const Attempt> measured,
                                                               const std::optional<MeasurementConditions>& reference) {
  std::vector<GraphicsMeasuredCandidate> out;
  for (const auto& c : candidates) {
    const std::string_view name = backend_name(c.backend);
    const size_t runs = count_baseline(baseline, name, c.adapter.selector);
    // Two 1x baseline runs are enough for an adapter and backend; after that no repeat is offered.
    if (runs >= 2) continue;
    // Only the first match in the measured list decides. If it has no report, later matches are
    // not consulted and the tier is the number of baseline runs, 0 or 1.
    auto first = std::ranges::find_if(measured, [&](const Attempt& a) { return names_adapter(a, name, c.adapter.selector); });
    if (first == measured.end() || !first->report) {
      out.push_back({c.adapter, nullptr, c.backend, static_cast<int32_t>(runs)});
      continue;
    }
    const Report& r = *first->report;
    if (r.failureCategory == "device-or-renderer" || r.unsupportedFeatures.value_or(0) > 0 ||
        r.omittedSceneElements.value_or(0) > 0 || r.transitionFailures > 0)
      continue;
    // An incomplete report may still earn a repeat without having succeeded; a finished one must
    // be a hardware success with an intact render path.
    if (!is_incomplete(r) && !(r.success && r.hardwareAdapter && r.renderPathIntegrityPassed)) continue;
    int32_t tier;
    // The first matching tier wins, so differing conditions come before weak data. The negated
    // comparison sends a NaN confidence to tier 2, as it does a value capped at 0.8. A clean,
    // confident report that misses the frame limits gets no repeat.
    if (reference && measurement_conditions(r) != *reference)
      tier = 1;
    else if (is_incomplete(r) || !has_clean_gameplay(r) || !(capped_gameplay_confidence(r) >= 0.82))
      tier = 2;
    else if (report_meets_frame_limits(r))
      tier = 3;
    else
      continue;
    out.push_back({c.adapter, &r, c.backend, tier});
  }
  return out;
}

// Offers another run to hardware adapters whose fresh 1x attempt stayed incomplete but did show
// usable gameplay. One clean block is enough here, unlike in has_clean_gameplay, while a
// foreground change during the run rules it out.
std::vector<GraphicsCalibrationCandidate> next_gameplay_recovery_candidate(
    std::span<const GraphicsCalibrationCandidate> candidates, std::span<const Attempt> baseline,
    std::span<const Attempt> fresh) {
  std::vector<GraphicsCalibrationCandidate> out;
  for (const auto& c : candidates) {
    const std::string_view name = backend_name(c.backend);
    if (!c.adapter.hardwareAdapter || c.adapter.kind == "cpu") continue;
    if (count_baseline(baseline, name, c.adapter.selector) >= 2) continue;
    // The first baseline 1x attempt that has a report is the one checked; a renderer defect there
    // ends recovery for this candidate.
    auto earlier = std::ranges::find_if(baseline, [&](const Attempt& a) {
      return names_adapter(a, name, c.adapter.selector) && a.sampleCount == 1 && a.report;
    });
    if (earlier != baseline.end() && report_has_renderer_defect(*earlier->report)) continue;
    bool recoverable = std::ranges::any_of(fresh, [&](const Attempt& a) {
      if (!candidate_matches_attempt(a, c) || !is_sound_1x(a)) return false;
      const Report& r = *a.report;
      const auto* g = gameplay_scene(r);
      return r.hardwareAdapter && !r.success && is_incomplete(r) && !r.environment.foregroundChanged &&
             !report_has_renderer_defect(r) && g && is_valid_scene_report(*g) && g->cleanBlocks >= 1 &&
             g->presentedFrames >= kMinPresentedFrames;
    });
    if (recoverable) out.push_back(c);
  }
  return out;
}

std::vector<Attempt> collect_incomplete_playable_attempts(std::span<const Attempt> eligible,
                                                          std::span<const Attempt> fresh) {
  std::vector<Attempt> out;
  for (const Attempt& e : eligible) {
    if (!is_sound_1x(e) || !is_incomplete_but_playable_report(*e.report)) continue;
    bool repeated = std::ranges::any_of(fresh, [&](const Attempt& a) {
      auto backend = parse_backend_name(a.backend);
      // The backend may be dereferenced further on because names_adapter has already matched it to
      // that of the eligible attempt, which is_sound_1x found to be a known name. Moving that
      // check later would break this.
      return names_adapter(a, e.backend, e.adapterSelector) && a.adapterKind == e.adapterKind && a.sampleCount == 1 &&
             a.report && report_meets_contract(*a.report, *backend, 1) &&
             is_incomplete_but_playable_report(*a.report) && a.report->adapterDetails == e.report->adapterDetails &&
             measurement_conditions(*a.report) == measurement_conditions(*e.report);
    });
    if (repeated) out.push_back(e);
  }
  return out;
}

std::vector<Attempt> collect_provisional_samples(std::span<const Attempt> eligible, std::span<const Attempt> fresh,
                                                 const std::optional<GraphicsFunctionalProfile>& functional) {
  auto samples = collect_incomplete_playable_attempts(eligible, fresh);
  std::optional<std::string> preferred;
  if (functional) preferred = functional->backend;
  // Every collected attempt names a known backend, so the sort cannot fail.
  (void)sort_attempts_preferred_first(samples, preferred);
  // Cutting must follow the sort: with three samples, the preferred backend's could otherwise be
  // the one lost.
  if (samples.size() > 2) samples.resize(2);
  return samples;
}

// Attempts without a report or with an unknown backend leave no evidence. A changed context keeps
// the entries but sets confidence to zero and makes them unselectable.
std::vector<GraphicsCalibratedProfileEvidence> next_profile_evidence(std::span<const Attempt> attempts,
                                                                     GraphicsBackend chosen_backend,
                                                                     const std::optional<std::string>& chosen_selector,
                                                                     uint32_t chosen_samples, bool context_changed) {
  std::vector<GraphicsCalibratedProfileEvidence> out;
  for (const Attempt& a : attempts) {
    if (!a.report || !parse_backend_name(a.backend)) continue;
    const Report& r = *a.report;
    // Without a chosen selector no attempt counts as chosen, and each entry then records one
    // sample.
    bool chosen = a.backend == backend_name(chosen_backend) && chosen_selector && *chosen_selector == a.adapterSelector;
    bool selectable = report_is_qualified(r) && !context_changed;
    out.push_back({a.backend, a.adapterSelector, a.adapterKind, chosen ? chosen_samples : 1u,
                   context_changed ? 0.0 : capped_gameplay_confidence(r), base::fnv1a64_hex(r.adapterDetails), selectable,
                   selectable && a.sampleCount == 1});
  }
  return out;
}

std::vector<SavedBinding> next_qualified_adapter_binding(std::span<const GraphicsCalibrationCandidate> candidates,
                                                         std::span<const GraphicsCalibratedProfileEvidence> evidence,
                                                         std::span<const Attempt> baseline) {
  std::vector<SavedBinding> out;
  for (const auto& c : candidates) {
    const std::string_view name = backend_name(c.backend);
    // Both proofs are needed: selectable 1x evidence for the same backend, selector and kind, and
    // a qualified 1x baseline attempt. Evidence made under a changed context is never selectable,
    // so it yields no binding.
    bool proven = std::ranges::any_of(evidence, [&](const GraphicsCalibratedProfileEvidence& e) {
      return e.backend == name && e.adapterSelector == c.adapter.selector && e.adapterKind == c.adapter.kind &&
             e.userSelectable && e.baseline1xEligible;
    });
    bool measured = std::ranges::any_of(baseline, [&](const Attempt& a) {
      return names_adapter(a, name, c.adapter.selector) && a.sampleCount == 1 && a.report &&
             report_is_qualified(*a.report);
    });
    if (!proven || !measured) continue;
    // A candidate for which no binding can be made is left out, so the result may be shorter than
    // the list of proven candidates.
    if (auto binding = make_adapter_binding(c.backend, c.adapter)) out.push_back(std::move(*binding));
  }
  return out;
}

}  // namespace norva::launcher
