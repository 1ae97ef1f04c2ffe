/*
 * Finds the adapter selectors in a setup marker that hold a LUID, checks them against a fresh
 * discovery, and clears the old calibration records when the adapters must be measured again.
 * Collecting the volatile keys feeds both the question whether a refresh is needed and the list of
 * backend families to rediscover. What the discovery runs report goes to rebind_adapter_records,
 * which decides the outcome. The marker's selectionState ties the steps together: it is written
 * before and after the deletions, so a clearing cut short is recognised later and repeated.
 */
#include "launcher/src/graphics/preparation/adapter_refresh.h"

#include <set>

#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/preparation/adapter_rebinding.h"
#include "launcher/src/graphics/records/calibration_report_file.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {

namespace {

// A backend name that does not parse, or a selector that is no LUID form for that backend, adds
// nothing. The key keeps the selector text as it was stored, not the parsed LUID.
void insert_if_volatile(ProfileKeySet& keys, std::string_view backend_text, const std::string& selector) {
  auto backend = parse_backend_name(backend_text);
  if (backend && parse_adapter_luid(*backend, selector)) keys.insert(ProfileKey{*backend, selector});
}

bool in_refresh_state(const GraphicsSetupMarker& marker) {
  return marker.selectionState == kStateAdapterRefresh || marker.selectionState == kStateAdapterRefreshReady;
}

// Saturates at the clock's end instead of wrapping.
base::MonotonicTime saturating_add(base::MonotonicTime t, base::MonotonicTime::duration d) {
  // Comparing the remaining room avoids the overflow that t + d could cause: with 3 s left before
  // the maximum and d at 5 s, 3 < 5 returns the maximum.
  if (base::MonotonicTime::max() - t < d) return base::MonotonicTime::max();
  return t + d;
}

bool family_package_complete(const std::filesystem::path& app_root, const InstalledBuild& build,
                             GraphicsBackend family) {
  switch (backend_engine_package(family)) {
    case EnginePackage::none:
      return true;
    case EnginePackage::angle_d3d11:
      return angle_package_complete(app_root, build.relativeDir);
    case EnginePackage::native_d3d11:
      return native_d3d11_package_complete(app_root, build.relativeDir);
    case EnginePackage::skia_gpu:
      return skia_package_complete(app_root, build.relativeDir);
  }
  // Reached only by a value outside the cases above; it counts as incomplete, so the family is
  // skipped.
  return false;
}

}  // namespace

GraphicsBackend refresh_family(GraphicsBackend backend) {
  return backend == kBackendNativeDirect2d ? kBackendNativeD3d11 : backend;
}

ProfileKeySet collect_volatile_bindings(const GraphicsSetupMarker& marker) {
  ProfileKeySet keys;
  // A software selection is passed over even if a selector is still stored. The qualified profiles
  // below are read in either case.
  if (!marker.softwareRenderer && marker.selectedAdapterSelector)
    insert_if_volatile(keys, marker.selectedBackend, *marker.selectedAdapterSelector);
  for (const GraphicsCalibratedProfileEvidence& entry : marker.qualifiedProfiles)
    insert_if_volatile(keys, entry.backend, entry.adapterSelector);
  return keys;
}

bool needs_adapter_refresh(const GraphicsSetupMarker& marker, std::string_view build_id) {
  // The build is compared first, so even a marker left in a refresh state is ignored when it
  // belongs to another build.
  if (marker.selectedBuildId != build_id) return false;
  // The state alone is enough, since a refresh that was cut short must go on even if no LUID
  // selector is left.
  return in_refresh_state(marker) || !collect_volatile_bindings(marker).empty();
}

std::optional<GraphicsSetupMarker> marker_needing_adapter_refresh(std::optional<GraphicsSetupMarker> marker,
                                                                  std::string_view build_id) {
  if (!marker || !needs_adapter_refresh(*marker, build_id)) return std::nullopt;
  return marker;
}

base::Result<AdapterRefreshOutcome> revalidate_adapters(const std::filesystem::path& app_root,
                                                        const std::filesystem::path& data_folder,
                                                        const InstalledBuild& build, const GraphicsSetupMarker& marker,
                                                        const shared::ProgressWindowState& progress,
                                                        base::MonotonicTime deadline, const DiscoveryRunner& discover) {
  if (!needs_adapter_refresh(marker, build.buildId)) return AdapterRefreshOutcome{};
  // A set of families, so native-direct2d and native-d3d11 identities lead to a single run.
  std::set<GraphicsBackend> families;
  for (const ProfileKey& identity : collect_volatile_bindings(marker))
    families.insert(refresh_family(identity.backend));

  // Fixed once before the loop: all families share the five seconds. A deadline 2 s away wins over
  // the 5 s.
  const base::MonotonicTime pass_end = std::min(deadline, saturating_add(base::monotonic_now(), kRevalidationPass));
  std::vector<FamilyDiscovery> outcomes;
  for (GraphicsBackend family : families) {
    // Leaving the loop is no error; the reports gathered so far still go to the rebinding.
    if (progress.cancel_requested.load() || base::monotonic_now() >= pass_end) break;
    if (!family_package_complete(app_root, build, family)) continue;
    auto run = discover(app_root, data_folder, build, family, progress, pass_end,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kRevalidationPass));
    if (!run) {
      write_standard_error(std::string(kRevalidationUnavailable) + "\n");
      continue;
    }
    outcomes.push_back(FamilyDiscovery{family, std::move(*run)});
  }
  // Called even with no reports, because a marker already in a refresh state must still come out
  // as Remeasure.
  return rebind_adapter_records(data_folder, marker, outcomes);
}

base::Result<void> prepare_adapter_refresh(const std::filesystem::path& data_folder, GraphicsSetupMarker& marker) {
  if (marker.selectionState == kStateAdapterRefreshReady) return {};
  // While the compatibility marker still exists to derive it from.
  if (auto reconciled = reconcile_functional_profile(data_folder); !reconciled)
    return std::unexpected(std::move(reconciled.error()));

  // Stored before the first deletion. If a later step fails, the file still says
  // "adapter-refresh", needs_adapter_refresh accepts it, and the next call repeats the clearing.
  marker.selectionState = std::string(kStateAdapterRefresh);
  marker.adapterRebindPending = false;
  marker.applicationConfirmed = false;
  marker.pendingApplicationProfile.reset();
  const std::filesystem::path marker_path = data_folder / kSetupMarkerFile;
  if (auto written = write_setup_marker(marker_path, marker); !written) return written;

  for (std::string_view file : {kCalibrationJournalFile, kCompatibilityMarkerFile}) {
    if (auto removed = remove_record_files(data_folder / file); !removed) return removed;
  }
  clear_calibration_reports(data_folder);

  // Set only after the deletions, because a ready marker makes this function return at once and
  // nothing would be cleared again.
  marker.selectionState = std::string(kStateAdapterRefreshReady);
  return write_setup_marker(marker_path, marker);
}

std::optional<GraphicsBootProfile> keep_profile_with_package(std::optional<GraphicsBootProfile> profile, bool angle,
                                                             bool native_d3d11, bool skia) {
  // A backend that needs no package, such as dx12, passes with all three flags false.
  if (!profile || !backend_package_available(profile->backend, EnginePackageFlags{angle, native_d3d11, skia}))
    return std::nullopt;
  return profile;
}

}  // namespace norva::launcher
