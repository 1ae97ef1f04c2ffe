/*
 * Filters the marker's qualified profiles down to those that may be booted and resolves requests
 * among them. Both evaluate_renderer_selection and, through it, manual_engine_report start from
 * collect_selectable_profiles, so a change to that filter shifts what they find. Nothing here
 * writes a record.
 */
#include "launcher/src/graphics/selection/selection_evaluation.h"

#include "launcher/src/boot/scene_metrics.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/report_judgements.h"
#include "launcher/src/graphics/selection/automatic_choice.h"

namespace norva::launcher {

std::vector<GraphicsBootProfile> collect_selectable_profiles(const GraphicsSetupMarker& marker,
                                                             EnginePackageFlags packages) {
  std::vector<GraphicsBootProfile> selectable;
  for (const GraphicsCalibratedProfileEvidence& entry : marker.qualifiedProfiles) {
    if (!entry.userSelectable) continue;
    // An unconfirmed marker in state "inconclusive" therefore yields an empty list, even if its
    // entries are 1x-eligible.
    if (!marker.applicationConfirmed && !(marker.selectionState == "measured" && entry.baseline1xEligible)) continue;
    auto backend = parse_backend_name(entry.backend);
    // An unknown backend name skips the one entry and leaves the rest usable.
    if (!backend || !backend_package_available(*backend, packages)) continue;
    GraphicsBootProfile profile;
    profile.adapterSelector = entry.adapterSelector;
    profile.adapterKind = entry.adapterKind;
    profile.aaSamples = entry.antialiasingSamples;
    profile.backend = *backend;
    selectable.push_back(std::move(profile));
  }
  return selectable;
}

std::optional<GraphicsBootProfile> evaluate_renderer_selection(const GraphicsSetupMarker& marker,
                                                               const GraphicsRendererRequest& request,
                                                               EnginePackageFlags packages) {
  const std::vector<GraphicsBootProfile> selectable = collect_selectable_profiles(marker, packages);
  if (request.selectionMode == "automatic") {
    auto choice = derive_automatic_profile(marker, selectable);
    if (!choice) return std::nullopt;
    return choice->profile;
  }
  if (request.selectionMode != "manual" || !request.engineNumber) return std::nullopt;
  const GraphicsBootProfile* first = nullptr;
  for (const GraphicsBootProfile& profile : selectable) {
    if (backend_engine_number(profile.backend) != request.engineNumber) continue;
    if (!is_interrupted_profile(marker, profile)) return profile;
    // Remembers the first interrupted match and keeps looking. If dx12 on gpu-a was interrupted
    // and dx12 on gpu-b was not, gpu-b is returned; if both were, gpu-a is.
    if (!first) first = &profile;
  }
  if (!first) return std::nullopt;
  return *first;
}

const GraphicsCalibrationAttemptRecord* manual_engine_report(
    const GraphicsSetupMarker& marker, std::span<const GraphicsCalibrationAttemptRecord> attempts,
    uint8_t engine_number) {
  GraphicsRendererRequest request{1, marker.selectedBuildId, 0, "manual", engine_number};
  // Counts all packages as present, so the report found does not depend on what is installed.
  auto profile = evaluate_renderer_selection(marker, request, EnginePackageFlags{true, true, true});
  if (!profile || !profile->adapterSelector) return nullptr;
  for (const GraphicsCalibrationAttemptRecord& attempt : attempts) {
    // Asks for one sample whatever the profile's own count, so a profile with 2 samples still
    // matches its one-sample attempt. The pointer returned below refers into the caller's span and
    // is valid only as long as that data.
    if (attempt.backend != backend_name(profile->backend) || attempt.adapterSelector != *profile->adapterSelector ||
        attempt.sampleCount != 1 || (attempt.outcome != "robust-window" && attempt.outcome != "confirmed") ||
        !attempt.report || !report_is_qualified(*attempt.report)) {
      continue;
    }
    // A NaN interval fails the comparison too.
    if (gameplay_average_present_interval_ms(attempt.report->scenes) > 0) return &attempt;
  }
  return nullptr;
}

}  // namespace norva::launcher
