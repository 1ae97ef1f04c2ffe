/*
 * Settles which graphics profile boots after an adapter refresh and records that choice in the
 * setup marker. The marker is loaded and pruned in memory first, so the later lookups in its
 * evidence see only what survived. The manual engine, the calibrated profile and the remaining
 * evidence are then tried in that order, each only when the one before gave nothing. The marker is
 * written once on either outcome, and the notice file is touched only after a selection has been
 * stored.
 */
#include "launcher/src/graphics/preparation/refresh_application.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/time/clock.h"
#include "launcher/src/graphics/model/available_profiles.h"
#include "launcher/src/graphics/records/client_requests.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/recovery_profile.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"

namespace norva::launcher {

namespace {

// Profiles must go first, because a binding is kept only if a surviving profile has the same
// backend and adapter selector. With the order reversed, bindings of dropped profiles would stay.
void prune_evidence(GraphicsSetupMarker& m, EnginePackageFlags flags, const AdapterRefreshPlan& plan) {
  std::erase_if(m.qualifiedProfiles, [&](const GraphicsCalibratedProfileEvidence& entry) {
    return !keep_available_profile(flags, plan.staleIdentities, plan.unresolvedIdentities, entry);
  });
  std::erase_if(m.adapterBindings, [&](const SavedBinding& binding) {
    return std::ranges::none_of(m.qualifiedProfiles, [&](const GraphicsCalibratedProfileEvidence& entry) {
      return entry.backend == binding.backend && entry.adapterSelector == binding.adapterSelector;
    });
  });
}

// Builds the request in memory and puts it through the renderer selection against the already
// pruned marker; an empty result sends the caller on to the calibrated profile.
std::optional<GraphicsBootProfile> manual_profile(const GraphicsSetupMarker& m, std::string_view build_id,
                                                  uint8_t engine, EnginePackageFlags flags) {
  GraphicsRendererRequest request;
  request.schemaVersion = 1;
  request.requestedByBuild = std::string(build_id);
  request.requestedAtUnixMs = base::now_unix_ms();
  request.selectionMode = "manual";
  request.engineNumber = engine;
  return evaluate_renderer_selection(m, request, flags);
}

// A software profile names no adapter and is never refused.
bool calibrated_refused(const GraphicsSetupMarker& m, const GraphicsBootProfile& calibrated,
                        const AdapterRefreshPlan& plan) {
  if (!calibrated.adapterSelector) return false;
  const ProfileKey key{calibrated.backend, calibrated.adapterSelector};
  // A stale key refuses the profile whatever evidence exists. An unresolved key refuses it only if
  // no surviving entry for the same backend and adapter is both selectable and baseline eligible.
  if (plan.staleIdentities.contains(key)) return true;
  if (!plan.unresolvedIdentities.contains(key)) return false;
  return std::ranges::none_of(m.qualifiedProfiles, [&](const GraphicsCalibratedProfileEvidence& entry) {
    return entry.backend == backend_name(calibrated.backend) && entry.adapterSelector == *calibrated.adapterSelector &&
           entry.userSelectable && entry.baseline1xEligible;
  });
}

}  // namespace

base::Result<GraphicsBootProfile> apply_adapter_refresh(const std::filesystem::path& data_folder,
                                                        std::string_view build_id,
                                                        const GraphicsBootProfile& calibrated,
                                                        const AdapterRefreshPlan& plan, bool angle, bool native_d3d11,
                                                        bool skia) {
  std::optional<GraphicsSetupMarker> loaded = load_setup_marker(data_folder);
  // A marker measured for another build counts as no measurement, and this return comes before any
  // write, so the stored file stays as it was.
  if (!loaded || loaded->selectedBuildId != build_id) return base::fail(std::string(kRefreshNoMeasurement));
  GraphicsSetupMarker& m = *loaded;
  const EnginePackageFlags flags{angle, native_d3d11, skia};
  prune_evidence(m, flags, plan);

  std::optional<GraphicsBootProfile> chosen;
  bool manual_chosen = false;
  if (plan.manualEngine) {
    chosen = manual_profile(m, build_id, *plan.manualEngine, flags);
    manual_chosen = chosen.has_value();
  }
  if (!chosen && !calibrated_refused(m, calibrated, plan)) chosen = calibrated;
  // Only the stale keys are excluded here; entries with unresolved keys have already passed
  // through the pruning.
  if (!chosen) chosen = first_qualified_profile(m, plan.staleIdentities);
  const std::filesystem::path marker_path = data_folder / kSetupMarkerFile;
  if (!chosen) {
    // The next launch measures again.
    m.selectionState = std::string(kStateAdapterRefreshReady);
    m.applicationConfirmed = false;
    if (auto written = write_setup_marker(marker_path, m); !written) return std::unexpected(std::move(written.error()));
    return base::fail(std::string(kRefreshNoUsableProfile));
  }

  apply_profile_to_setup_marker(m, *chosen);
  // These fields are set after the profile is applied, so their values hold whatever that call
  // left in them.
  m.selectionMode = manual_chosen ? "manual" : "automatic";
  m.applicationConfirmed = false;
  m.pendingApplicationProfile.reset();
  if (auto written = write_setup_marker(marker_path, m); !written) return std::unexpected(std::move(written.error()));
  if (auto removed = remove_renderer_notice(data_folder); !removed) return std::unexpected(std::move(removed.error()));
  // Has to follow the removal above, which would otherwise delete the new notice.
  if (plan.manualEngine && !manual_chosen) write_renderer_notice(data_folder, build_id, kNoticeRequestRejected);
  return *chosen;
}

}  // namespace norva::launcher
