/*
 * Reads the boot profile out of the setup marker, judges whether the marker can be reused or needs
 * recovery, and records how applying a profile went. The recording functions load the marker
 * afresh, change it in memory and write it back whole, and do nothing if it belongs to another
 * build. An attempt is entered as pending first; afterwards that entry is either cleared or turned
 * into a failure. The functions that take a marker directly leave reading and writing to their
 * callers.
 */
#include "launcher/src/graphics/selection/setup_marker_boot.h"

#include <algorithm>

#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/selection_audit_records.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/graphics/selection/automatic_confirmation.h"

namespace norva::launcher {
namespace {

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

// A marker of another build is treated like an absent one, so the callers cannot change its
// records.
std::optional<GraphicsSetupMarker> load_marker_of_build(const std::filesystem::path& data_folder,
                                                        std::string_view build_id) {
  auto marker = load_setup_marker(data_folder);
  if (!marker || marker->selectedBuildId != build_id) return std::nullopt;
  return marker;
}

base::Result<void> write_marker(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker) {
  return write_setup_marker(data_folder / kSetupMarkerFile, marker);
}

}  // namespace

std::optional<GraphicsBootProfile> saved_boot_profile(const GraphicsSetupMarker& marker, std::string_view build_id) {
  auto backend = parse_backend_name(marker.selectedBackend);
  if (!backend || marker.selectedBuildId != build_id) return std::nullopt;
  GraphicsBootProfile profile;
  profile.backend = *backend;
  if (marker.softwareRenderer) {
    // Software rendering is accepted for these two backends only; a marker that pairs it with
    // another, such as vulkan, gives no profile.
    if (*backend != kBackendDx12 && *backend != kBackendNativeDirect2d) return std::nullopt;
    profile.software = true;
    profile.aaSamples = 1;
    // The software profile turns off every feature code from 0 up to kFeatureCount - 1.
    for (uint8_t code = 0; code < kFeatureCount; ++code)
      profile.disabledFeatures.insert(static_cast<GraphicsFeature>(code));
    return profile;
  }
  profile.adapterSelector = marker.selectedAdapterSelector;
  profile.adapterKind = marker.selectedAdapterKind;
  profile.aaSamples = marker.selectedAaSamples;
  return profile;
}

bool is_reusable_selection_state(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile) {
  if (!marker.applicationConfirmed || marker.pendingApplicationProfile) return false;
  if (!is_one_of(marker.selectionState, {"measured", "inconclusive", "retained-previous", "software-fallback"}))
    return false;
  // A hardware profile needs both a well-formed selector and a known adapter kind. A software
  // profile has neither and skips this check.
  if (!profile.software &&
      !(profile.adapterSelector && is_adapter_selector_text(*profile.adapterSelector) && profile.adapterKind &&
        is_known_adapter_kind(*profile.adapterKind))) {
    return false;
  }
  return !is_interrupted_profile(marker, profile);
}

bool selection_needs_recovery(const GraphicsSetupMarker& marker, std::string_view build_id) {
  if (marker.selectedBuildId != build_id) return false;
  // A pending profile counts as unfinished even on a confirmed marker. From here an unconfirmed
  // "measured" marker needs recovery, while a "deferred" one does not.
  if (marker.applicationConfirmed && !marker.pendingApplicationProfile) return false;
  return !is_one_of(marker.selectionState, {"deferred", "adapter-refresh", "adapter-refresh-ready"});
}

// Leaves selectionMode, applicationConfirmed and the pending profile alone; a caller that needs
// them changed sets them itself.
void apply_profile_to_setup_marker(GraphicsSetupMarker& marker, const GraphicsBootProfile& profile) {
  const std::string_view backend = backend_name(profile.backend);
  // Has to run before the fields below are overwritten, since it compares the old route with the
  // new one. Going from a retained dx12 on gpu-a to vulkan on gpu-c, qualified at 0.7, gives
  // "inconclusive" with confidence 0.7, or 0.0 without a matching entry. A change of the sample
  // count alone keeps the retained state.
  if (marker.selectionState == "retained-previous" &&
      (marker.selectedBackend != backend || marker.selectedAdapterSelector != profile.adapterSelector)) {
    marker.selectionState = "inconclusive";
    marker.selectionConfidence = 0.0;
    if (profile.adapterSelector) {
      auto match = std::ranges::find_if(marker.qualifiedProfiles, [&](const GraphicsCalibratedProfileEvidence& q) {
        return q.backend == backend && q.adapterSelector == *profile.adapterSelector;
      });
      if (match != marker.qualifiedProfiles.end()) marker.selectionConfidence = match->confidence;
    }
  }
  marker.selectedBackend = std::string(backend);
  marker.selectedAdapterSelector = profile.adapterSelector;
  marker.selectedAdapterKind = profile.adapterKind;
  marker.selectedAaSamples = profile.aaSamples;
  marker.softwareRenderer = profile.software;
}

base::Result<void> record_pending_application(const std::filesystem::path& data_folder, std::string_view build_id,
                                              const GraphicsBootProfile& profile) {
  auto marker = load_marker_of_build(data_folder, build_id);
  // Without a marker of this build there is nothing to record, which counts as success.
  if (!marker) return {};
  apply_profile_to_setup_marker(*marker, profile);
  marker->pendingApplicationProfile = format_profile_key(profile);
  record_candidate_application(*marker, profile, "pending");
  // An error here returns before the write, so the pending profile does not reach the disk.
  if (auto confirmed = confirm_automatic_selection(data_folder, *marker); !confirmed) return confirmed;
  return write_marker(data_folder, *marker);
}

base::Result<void> clear_pending_application_profile(const std::filesystem::path& data_folder,
                                                     std::string_view build_id, const GraphicsBootProfile& profile) {
  auto marker = load_marker_of_build(data_folder, build_id);
  // The key must match the given profile, so that finishing one attempt cannot clear the pending
  // entry of another.
  if (!marker || !marker->pendingApplicationProfile || !profile_key_matches(*marker->pendingApplicationProfile, profile))
    return {};
  marker->pendingApplicationProfile.reset();
  return write_marker(data_folder, *marker);
}

// Returns nothing to the caller: errors from the migration, the confirmation and the write are
// printed, and a failure in one of the first two does not keep the marker from being written.
void record_application_failure(const std::filesystem::path& data_folder, std::string_view build_id,
                                const GraphicsBootProfile& profile, std::optional<std::string_view> code) {
  auto marker = load_marker_of_build(data_folder, build_id);
  if (!marker) return;
  // Puts the state back to "adapter-refresh", one of those that selection_needs_recovery leaves
  // alone.
  if (marker->adapterRebindPending) {
    marker->selectionState = "adapter-refresh";
    marker->adapterRebindPending = false;
  }
  if (marker->selectionMode == "manual") {
    // The player's engine moves into the preference before the marker turns automatic.
    if (auto migrated = migrate_legacy_manual_choice(data_folder); !migrated)
      print_record_error("nao foi possivel preservar a preferencia de motor grafico", migrated.error());
    marker->selectionMode = "automatic";
    write_renderer_notice(data_folder, build_id, kNoticeAutomaticRecovery);
  }
  record_candidate_application(*marker, profile, "failed", code);
  // Unlike in record_pending_application, an error does not stop here, because the failed profile
  // still has to reach the marker.
  if (auto confirmed = confirm_automatic_selection(data_folder, *marker); !confirmed)
    print_record_error("nao foi possivel guardar o recibo compacto grafico", confirmed.error());
  if (code) add_diagnostic_code(marker->diagnosticCodes, *code);
  marker->pendingApplicationProfile.reset();
  std::string key = format_profile_key(profile);
  // A profile that fails repeatedly is listed once, so the list does not grow with each attempt.
  if (std::ranges::find(marker->interruptedApplicationProfiles, key) == marker->interruptedApplicationProfiles.end())
    marker->interruptedApplicationProfiles.push_back(std::move(key));
  // The cleared pending entry and the interrupted profile go out in this single write, so the file
  // does not show one without the other.
  if (auto written = write_marker(data_folder, *marker); !written)
    print_record_error("nao foi possivel guardar a falha da aplicacao no setup grafico", written.error());
}

}  // namespace norva::launcher
