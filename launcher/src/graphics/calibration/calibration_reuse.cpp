/*
 * Decides whether a stored calibration may serve the current build, and stamps the key on which
 * that decision rests. Reuse leaves the marker alone, clears the calibration or rewrites the
 * marker for the new build; only the rewrite returns true, so false does not tell a kept
 * calibration from a cleared one. Both functions that rewrite the marker load the saved automatic
 * choice before changing it and save the choice again once the new marker is on disk.
 */
#include "launcher/src/graphics/calibration/calibration_reuse.h"

#include <string>

#include "launcher/src/graphics/records/calibration_clearing.h"
#include "launcher/src/graphics/records/compatibility_key.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/renderer_summary.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"

namespace norva::launcher {
namespace {

// All flags are set, so the selectable profiles are collected as if every package were present.
constexpr EnginePackageFlags kAllPackages{true, true, true};

// A successful clearing gives false, since nothing was carried over; only a failed one is an
// error.
base::Result<bool> cleared(const std::filesystem::path& data_folder) {
  if (auto done = clear_graphics_calibration(data_folder); !done) return std::unexpected(std::move(done.error()));
  return false;
}

std::optional<AutomaticChoice> saved_choice_of(const std::filesystem::path& data_folder,
                                               const GraphicsSetupMarker& marker) {
  const auto selectable = collect_selectable_profiles(marker, kAllPackages);
  return load_saved_choice(data_folder, marker, selectable);
}

// Best effort: the marker is already written, so a failure here is printed and the caller still
// succeeds.
void save_again(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                const std::optional<AutomaticChoice>& choice, std::string_view what) {
  if (!choice) return;
  if (auto saved = save_automatic_choice(data_folder, marker, *choice); !saved) print_record_error(what, saved.error());
}

base::Result<bool> carry_over(const std::filesystem::path& data_folder, GraphicsSetupMarker marker,
                              std::string_view build_id) {
  // A failure here returns before the marker on disk is rewritten.
  if (auto migrated = migrate_legacy_manual_choice(data_folder); !migrated)
    return std::unexpected(std::move(migrated.error()));
  // Loaded while the marker still names the previous build, because the choice is checked against
  // the marker and the next lines change it.
  const std::optional<AutomaticChoice> choice = saved_choice_of(data_folder, marker);
  const std::string previous = marker.selectedBuildId;
  marker.selectedBuildId = std::string(build_id);
  marker.pendingApplicationProfile.reset();
  marker.adapterRebindPending = true;
  marker.applicationConfirmed = false;
  if (marker.selectionAudit) {
    marker.selectionAudit->buildId = std::string(build_id);
    marker.selectionAudit->referenceBuild = previous;
    for (auto& candidate : marker.selectionAudit->candidates) {
      // A failed result stays failed under the new build; every other value goes back to not-run.
      if (candidate.application != "failed") candidate.application = "not-run";
    }
  }
  if (auto written = write_setup_marker(data_folder / kSetupMarkerFile, marker); !written)
    return std::unexpected(std::move(written.error()));
  save_again(data_folder, marker, choice, "graphics automatic choice reuse unavailable");
  carry_renderer_summary_to_build(data_folder, previous, build_id);
  return true;
}

}  // namespace

base::Result<bool> reuse_calibration_for_build(const std::filesystem::path& data_folder, std::string_view build_id,
                                               const std::optional<Key>& key) {
  auto marker = load_setup_marker(data_folder);
  if (!marker) return false;
  const bool same_build = marker->selectedBuildId == build_id;
  // Without a key on both sides nothing can be compared: the same build keeps its marker, another
  // build loses its calibration.
  if (!key || !marker->compatibilityKey) return same_build ? base::Result<bool>(false) : cleared(data_folder);
  // Stands before the same-build return, so an invalid or different key clears the calibration
  // even when the build has not changed.
  if (!is_valid_compatibility_key(*marker->compatibilityKey) || !is_valid_compatibility_key(*key) ||
      !same_compatibility_key(*marker->compatibilityKey, *key))
    return cleared(data_folder);
  if (same_build) return false;
  const auto profile = saved_boot_profile(*marker, marker->selectedBuildId);
  if (!profile || !is_reusable_selection_state(*marker, *profile)) return cleared(data_folder);
  const std::string& state = marker->selectionState;
  // These states are not carried to another build, even with a matching key and a reusable
  // profile.
  if (state == "deferred" || state == "adapter-refresh" || state == "adapter-refresh-ready")
    return cleared(data_folder);
  // The reference state points into the marker moved here, so it must not be read after this call.
  return carry_over(data_folder, std::move(*marker), build_id);
}

base::Result<void> reuse_automatic_choice_stamp(const std::filesystem::path& data_folder, std::string_view build_id,
                                                const std::optional<Key>& key) {
  if (!key || !is_valid_compatibility_key(*key)) return {};
  auto marker = load_setup_marker(data_folder);
  if (!marker || marker->selectedBuildId != build_id) return {};
  // Such results get no new stamp.
  if (marker->selectionState == "deferred" || marker->selectionState == "retained-previous") return {};
  if (!marker->selectedAdapterSelector) return {};
  bool qualified = false;
  for (const auto& profile : marker->qualifiedProfiles) {
    // The selected backend and adapter need an entry with baseline1xEligible set; an entry that
    // merely names the adapter is not enough.
    qualified =
        qualified || (profile.backend == marker->selectedBackend &&
                      profile.adapterSelector == *marker->selectedAdapterSelector && profile.baseline1xEligible);
  }
  if (!qualified) return {};
  // Read before the key changes, as the choice is loaded against the marker.
  const std::optional<AutomaticChoice> choice = saved_choice_of(data_folder, *marker);
  // Four fields come from the given key; the two versions are fixed here, whatever that key holds.
  marker->compatibilityKey = Key{.schemaVersion = 1,
                                 .calibrationVersion = 11,
                                 .clientKey = key->clientKey,
                                 .selectionKey = key->selectionKey,
                                 .environmentKey = key->environmentKey,
                                 .backendMask = key->backendMask};
  if (auto written = write_setup_marker(data_folder / kSetupMarkerFile, *marker); !written)
    return std::unexpected(std::move(written.error()));
  save_again(data_folder, *marker, choice, "graphics automatic choice stamp unavailable");
  return {};
}

}  // namespace norva::launcher
