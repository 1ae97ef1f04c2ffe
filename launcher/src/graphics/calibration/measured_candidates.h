// Turning the attempts of a calibration into decisions: the display
// conditions most runs were measured under, one robust representative per
// repeated measurement, the candidates for a repeat or a gameplay recovery
// run, provisional samples, profile evidence and adapter bindings.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/orderings.h"

namespace norva::launcher {

// Suite version, target size, scale in thousandths and refresh rate.
struct MeasurementConditions {
  uint32_t workloadSuiteVersion = 0;
  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  uint64_t scaleThousandths = 0;
  uint32_t refreshMilliHz = 0;
  auto operator<=>(const MeasurementConditions&) const = default;
};

MeasurementConditions measurement_conditions(const GraphicsCalibrationReport& report);
// The most frequent conditions of successful hardware reports, ties to the
// greatest; none without such a report.
std::optional<MeasurementConditions> reference_conditions(std::span<const GraphicsCalibrationAttemptRecord> attempts);

struct ConditionFilter {
  std::vector<GraphicsCalibrationAttemptRecord> kept;
  bool contextChanged = false;
};
ConditionFilter keep_attempts_under_reference_conditions(std::vector<GraphicsCalibrationAttemptRecord> attempts);

// Success without any defect, a resize, and three scenes that all presented.
bool is_structurally_complete_success(const GraphicsCalibrationReport& report);
// The gameplay scene's confidence, at most 0.8 on battery or power saver.
double capped_gameplay_confidence(const GraphicsCalibrationReport& report);

// The representative of one non-empty measurement group.
GraphicsCalibrationAttemptRecord robust_window_report(std::span<const GraphicsCalibrationAttemptRecord> group);
// One representative per non-empty group, in group order.
std::vector<GraphicsCalibrationAttemptRecord> select_robust_window_report(
    std::span<const std::vector<GraphicsCalibrationAttemptRecord>> groups);

// Candidates still worth a repeat run, with their tiers; the reports point
// into `measured`.
std::vector<GraphicsMeasuredCandidate> next_measured_candidate(
    std::span<const GraphicsCalibrationCandidate> candidates, std::span<const GraphicsCalibrationAttemptRecord> baseline,
    std::span<const GraphicsCalibrationAttemptRecord> measured, const std::optional<MeasurementConditions>& reference);

std::vector<GraphicsCalibrationCandidate> next_gameplay_recovery_candidate(
    std::span<const GraphicsCalibrationCandidate> candidates, std::span<const GraphicsCalibrationAttemptRecord> baseline,
    std::span<const GraphicsCalibrationAttemptRecord> fresh);

std::vector<GraphicsCalibrationAttemptRecord> collect_incomplete_playable_attempts(
    std::span<const GraphicsCalibrationAttemptRecord> eligible, std::span<const GraphicsCalibrationAttemptRecord> fresh);
// At most two, the functional profile's backend first.
std::vector<GraphicsCalibrationAttemptRecord> collect_provisional_samples(
    std::span<const GraphicsCalibrationAttemptRecord> eligible, std::span<const GraphicsCalibrationAttemptRecord> fresh,
    const std::optional<GraphicsFunctionalProfile>& functional);

std::vector<GraphicsCalibratedProfileEvidence> next_profile_evidence(
    std::span<const GraphicsCalibrationAttemptRecord> attempts, GraphicsBackend chosen_backend,
    const std::optional<std::string>& chosen_selector, uint32_t chosen_samples, bool context_changed);

std::vector<SavedBinding> next_qualified_adapter_binding(std::span<const GraphicsCalibrationCandidate> candidates,
                                                         std::span<const GraphicsCalibratedProfileEvidence> evidence,
                                                         std::span<const GraphicsCalibrationAttemptRecord> baseline);

}  // namespace norva::launcher
