/*
 * Decides whether a calibration report is well formed enough to be used, stopping at the first
 * rule that breaks. report_meets_contract first tests versions, identity and sizes, which hold for
 * failed and successful runs alike, then the success flag picks a strict or a looser set of rules.
 * The scene predicates are building blocks, and two of them also serve report_judgements.cpp. The
 * one piece of state passed between checks is the set of scene names: scenes_valid_and_unique
 * fills it before scenes_include_required_names reads it. Range and order tests are phrased so
 * that a NaN is refused.
 */
#include "launcher/src/graphics/model/report_contract.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/saturating.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"

namespace norva::launcher {

namespace {

// Zero of either sign or a positive finite number.
bool finite_not_negative(double value) { return std::isfinite(value) && value >= 0; }

bool all_finite_not_negative(std::initializer_list<double> values) {
  return std::ranges::all_of(values, finite_not_negative);
}

// An absent value passes. Whether a group may be partly absent is settled elsewhere, for a scene's
// GPU times in is_valid_scene_report.
bool present_finite_not_negative(std::initializer_list<std::optional<double>> values) {
  return std::ranges::all_of(values, [](const std::optional<double>& v) { return !v || finite_not_negative(*v); });
}

bool is_fraction(double value) { return value >= 0 && value <= 1; }  // NaN fails

bool is_known_scene_name(std::string_view name) {
  return std::ranges::find(kRequiredSceneNames, name) != kRequiredSceneNames.end();
}

bool scene_timings_finite(const GraphicsCalibrationSceneReport& s) {
  return all_finite_not_negative(
      {s.averageFrameMs, s.p95FrameMs, s.p99FrameMs, s.maxFrameMs, s.averagePresentIntervalMs, s.p95PresentIntervalMs,
       s.p99PresentIntervalMs, s.maxPresentIntervalMs, s.presentIntervalStddevMs, s.cpuActiveAverageMs,
       s.cpuActiveP95Ms, s.cpuActiveP99Ms, s.cpuActiveMaxMs, s.uploadCpuAverageMs, s.textPrepareAverageMs,
       s.encodeSubmitAverageMs, s.acquireAverageMs, s.presentCpuAverageMs, s.rendererTotalAverageMs});
}

// At most one hitch fewer than frames: 200 presented frames allow 199. With 0 frames the
// saturating subtraction leaves a limit of 0, where a plain unsigned one would wrap to UINT32_MAX
// and let every count through.
bool hitches_fit(uint32_t hitch_frames, uint32_t presented_frames) {
  return hitch_frames <= base::sub_sat<uint32_t>(presented_frames, 1);
}

bool report_identity_holds(const GraphicsCalibrationReport& r, GraphicsBackend backend, uint32_t sample_count) {
  if (r.schemaVersion != kReportSchemaVersion || r.calibrationVersion != kCalibrationVersion ||
      r.workloadSuiteVersion != kWorkloadSuiteVersion)
    return false;
  // A category is accepted on a successful report too, but its text must match exactly, including
  // case.
  if (r.failureCategory && *r.failureCategory != kFailureDeviceOrRenderer && *r.failureCategory != kFailureIncomplete)
    return false;
  // The range test comes first so that backend_name is not asked about a code outside the known
  // backends.
  if (backend >= kBackendCount || r.backend != backend_name(backend)) return false;
  // Agreeing with the expected count is not enough: 3 is refused even when the caller expects 3.
  if (r.sampleCount != sample_count || (sample_count != 1 && sample_count != 2 && sample_count != 4)) return false;
  if (r.failureDetail && !is_safe_report_text(*r.failureDetail)) return false;
  if (r.adapterLabel.size() > kMaxAdapterLabelBytes || r.adapterDetails.size() > kMaxAdapterDetailsBytes) return false;
  if (!is_adapter_selector_text(r.adapterSelector) || !is_known_adapter_kind(r.adapterKind)) return false;
  return r.elapsedMs <= kMaxReportElapsedMs && is_fraction(r.confidence);
}

// Needs a detail, though it may be empty. Percentile order, target size and the environment are
// not looked at, and a scale factor of 0 passes, because a run that broke off may not have filled
// them.
bool failed_report_holds(const GraphicsCalibrationReport& r) {
  if (!r.failureDetail) return false;
  if (!all_finite_not_negative({r.averageFrameMs,
                                r.p95FrameMs,
                                r.p99FrameMs,
                                r.maxFrameMs,
                                r.averagePresentIntervalMs,
                                r.p95PresentIntervalMs,
                                r.p99PresentIntervalMs,
                                r.presentIntervalStddevMs,
                                r.cpuActiveAverageMs,
                                r.cpuActiveP95Ms,
                                r.cpuActiveP99Ms,
                                r.cpuActiveMaxMs,
                                r.uploadCpuAverageMs,
                                r.textPrepareAverageMs,
                                r.encodeSubmitAverageMs,
                                r.acquireAverageMs,
                                r.presentCpuAverageMs,
                                r.rendererTotalAverageMs,
                                r.resizeTransitionMaxMs,
                                r.sceneTransitionMaxMs,
                                r.scaleFactor}))
    return false;
  if (!present_finite_not_negative({r.gpuAverageMs, r.gpuP95Ms, r.gpuP99Ms, r.gpuMaxMs})) return false;
  // No scenes at all is fine here, and so is the same name three times, since the basic check does
  // not compare scenes with each other.
  return r.scenes.size() <= 3 && scenes_pass_basic_check(r.scenes);
}

bool successful_report_holds(const GraphicsCalibrationReport& r) {
  const auto& env = r.environment;
  // Presence is tested, not content, so even an empty detail contradicts success.
  if (r.failureDetail) return false;
  // The average is left out of the ordering because a mean can exceed p95: 99 frames of 1 ms and
  // one of 1000 ms average 10.99 ms with a p95 of 1 ms.
  if (!all_finite_not_negative({r.averageFrameMs, r.p95FrameMs, r.p99FrameMs, r.maxFrameMs}) ||
      !(r.p95FrameMs <= r.p99FrameMs) || !(r.p99FrameMs <= r.maxFrameMs))
    return false;
  if (!all_finite_not_negative({r.averagePresentIntervalMs, r.p95PresentIntervalMs, r.p99PresentIntervalMs}) ||
      !(r.p95PresentIntervalMs <= r.p99PresentIntervalMs) || !finite_not_negative(r.presentIntervalStddevMs))
    return false;
  if (!hitches_fit(r.hitchFrames, r.presentedFrames) || r.retriedBlocks > r.contaminatedBlocks) return false;
  if (!all_finite_not_negative({r.cpuActiveAverageMs, r.cpuActiveP95Ms, r.cpuActiveP99Ms, r.cpuActiveMaxMs,
                                r.uploadCpuAverageMs, r.textPrepareAverageMs, r.encodeSubmitAverageMs,
                                r.acquireAverageMs, r.presentCpuAverageMs, r.rendererTotalAverageMs,
                                r.resizeTransitionMaxMs, r.sceneTransitionMaxMs, r.scaleFactor,
                                env.averageSystemCpuPercent, env.maxSystemCpuPercent, env.maxMemoryLoadPercent}))
    return false;
  if (!(r.cpuActiveP95Ms <= r.cpuActiveP99Ms && r.cpuActiveP99Ms <= r.cpuActiveMaxMs)) return false;
  // At report level these optional values may be partly present, and no order is asked of them.
  if (!present_finite_not_negative({r.gpuAverageMs, r.gpuP95Ms, r.gpuP99Ms, r.gpuMaxMs, r.inputToPresentAverageMs,
                                    r.inputToPresentP95Ms, r.inputToPresentP99Ms}))
    return false;
  // Zero passed the not-negative test above, so the scale factor needs this stricter one.
  if (r.targetWidth == 0 || !(r.scaleFactor > 0) || r.targetHeight == 0) return false;
  // Each counter covers a subset of the samples and may equal their number. The lower bounds of
  // the percentages were tested above.
  if (env.contaminatedSamples > env.samples || env.cpuBusySamples > env.samples || !(env.maxMemoryLoadPercent <= 100) ||
      !(env.maxSystemCpuPercent <= 100) || !(env.averageSystemCpuPercent <= 100) ||
      env.memoryPressureSamples > env.samples)
    return false;
  if (r.scenes.size() != 3) return false;
  // Must start empty, because a name already in the set counts as a repeat.
  std::set<std::string> names;
  return scenes_valid_and_unique(r.scenes, names) && scenes_include_required_names(names);
}

}  // namespace

bool report_meets_contract(const GraphicsCalibrationReport& report, GraphicsBackend expected_backend,
                           uint32_t expected_sample_count) {
  if (!report_identity_holds(report, expected_backend, expected_sample_count)) return false;
  // The flag alone chooses the rules; a failure category does not turn a successful report into a
  // failed one.
  return report.success ? successful_report_holds(report) : failed_report_holds(report);
}

bool is_safe_report_text(std::string_view text) {
  return text.size() <= kMaxFailureDetailBytes && !contains_control_character(text);
}

bool is_valid_scene_report(const GraphicsCalibrationSceneReport& s) {
  if (!is_known_scene_name(s.name) || s.attempts == 0 || s.cleanBlocks > s.attempts) return false;
  // With plain addition, 1 clean and UINT32_MAX contaminated blocks would wrap to 0 and pass. The
  // saturated sum stays at UINT32_MAX and exceeds an ordinary attempt count.
  if (base::add_sat<uint32_t>(s.cleanBlocks, s.contaminatedBlocks) > s.attempts) return false;
  if (!is_fraction(s.confidence) || s.elapsedMs > kMaxSceneElapsedMs) return false;
  if (!hitches_fit(s.hitchFrames, s.presentedFrames) || !scene_timings_finite(s)) return false;
  // Neighbouring percentiles may be equal; in a short scene p99 and the maximum can be the same
  // frame.
  if (!(s.p95FrameMs <= s.p99FrameMs && s.p99FrameMs <= s.maxFrameMs) ||
      !(s.p95PresentIntervalMs <= s.p99PresentIntervalMs && s.p99PresentIntervalMs <= s.maxPresentIntervalMs) ||
      !(s.cpuActiveP95Ms <= s.cpuActiveP99Ms && s.cpuActiveP99Ms <= s.cpuActiveMaxMs))
    return false;
  if (!present_finite_not_negative({s.gpuAverageMs, s.gpuP95Ms, s.gpuP99Ms, s.gpuMaxMs})) return false;
  // GPU times come as a full set of four or not at all, which also makes the dereferences below
  // valid.
  int present = s.gpuAverageMs.has_value() + s.gpuP95Ms.has_value() + s.gpuP99Ms.has_value() + s.gpuMaxMs.has_value();
  if (present == 0) return true;
  if (present != 4) return false;
  return *s.gpuP95Ms <= *s.gpuP99Ms && *s.gpuP99Ms <= *s.gpuMaxMs;
}

bool scenes_pass_basic_check(std::span<const GraphicsCalibrationSceneReport> scenes) {
  return std::ranges::all_of(scenes, [](const GraphicsCalibrationSceneReport& s) {
    return is_known_scene_name(s.name) && is_fraction(s.confidence) && scene_timings_finite(s);
  });
}

// The set is not cleared here. A scene's name is inserted after the scene proves valid, so on
// failure the set keeps the names accepted before the offending scene.
bool scenes_valid_and_unique(std::span<const GraphicsCalibrationSceneReport> scenes, std::set<std::string>& names) {
  for (const auto& scene : scenes) {
    if (!is_valid_scene_report(scene)) return false;
    if (!names.insert(scene.name).second) return false;
  }
  return true;
}

bool scenes_include_required_names(const std::set<std::string>& names) {
  // The set's default ordering has no lookup by string_view, hence the temporary string.
  return std::ranges::all_of(kRequiredSceneNames,
                             [&](std::string_view name) { return names.contains(std::string(name)); });
}

// Catches a missing name (count 0) as well as a repeated one (count 2), so an empty list yields
// true. Scenes with other names go unnoticed, which is why the caller also tests the number of
// scenes.
bool scene_name_not_exactly_once(std::span<const GraphicsCalibrationSceneReport> scenes) {
  return std::ranges::any_of(kRequiredSceneNames, [&](std::string_view name) {
    return std::ranges::count_if(scenes, [&](const auto& s) { return s.name == name; }) != 1;
  });
}

}  // namespace norva::launcher
