/*
 * Decides whether a client boot that failed as unplayable gets another try at one antialiasing
 * sample, and records that try before handing it out. The planner first looks for the build and
 * profile in the in-process set, then loads the setup marker and weighs marker, profile and stage
 * records together. A refusal returns an empty optional and leaves the marker file as it was.
 */
#include "launcher/src/graphics/calibration/aa_recovery.h"

#include <algorithm>

#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"

namespace norva::launcher {

// Thread-local: a call on another thread would see its own empty set and get no recovery.
std::set<std::pair<std::string, std::string>>& fresh_baseline_profiles() {
  thread_local std::set<std::pair<std::string, std::string>> profiles;
  return profiles;
}

namespace {

bool recovery_allowed(const GraphicsSetupMarker& marker, std::string_view build_id, const GraphicsBootProfile& profile,
                      std::span<const ClientBootStageRecord> records) {
  if (records.empty() || marker.selectedBuildId != build_id) return false;
  const ClientBootStageRecord& last = records.back();
  if (last.buildId != build_id || profile.software) return false;
  // The stage name alone is not enough: a record with this stage but the explicit code NRV-GFX-012
  // is refused.
  if (last.stage != "hardware_renderer_unplayable" ||
      diagnostic_code_for_stage(last.stage, last.diagnosticCode) != std::optional<std::string_view>("NRV-GFX-009"))
    return false;
  if (profile.disabledFeatures.contains(GraphicsFeature::multisampling)) return false;
  if (std::ranges::any_of(marker.automaticAaRecoveryProfiles,
                          [&](const std::string& key) { return profile_key_matches(key, profile); }))
    return false;
  // Taken from the process that failed, since another boot's settings say nothing about this
  // failure.
  auto configuration = find_application_configuration_record(records, build_id, last.processId);
  if (!configuration || !configuration->application || !profile.adapterSelector) return false;
  const auto& app = *configuration->application;
  // Only 2 or 4 effective samples leave a lower level to try; at 1 the retry would change nothing.
  if (!app.automaticAntialiasing || app.softwareRenderer || (app.effectiveAaSamples != 2 && app.effectiveAaSamples != 4) ||
      app.adapterSelector != *profile.adapterSelector)
    return false;
  return find_baseline_evidence_for_profile(marker.qualifiedProfiles, profile, *profile.adapterSelector) != nullptr;
}

}  // namespace

base::Result<std::optional<GraphicsBootProfile>> plan_aa_recovery_attempt(
    const std::filesystem::path& data_folder, std::string_view build_id, const GraphicsBootProfile& profile,
    std::span<const ClientBootStageRecord> records) {
  const std::string key = format_profile_key(profile);
  if (!fresh_baseline_profiles().contains({std::string(build_id), key})) return std::nullopt;
  auto marker = load_setup_marker(data_folder);
  if (!marker || !recovery_allowed(*marker, build_id, profile, records)) return std::nullopt;

  GraphicsBootProfile recovery = profile;
  recovery.aaSamples = 1;
  marker->automaticAaRecoveryProfiles.push_back(key);
  marker->pendingApplicationProfile.reset();
  apply_profile_to_setup_marker(*marker, recovery);
  // The write must succeed before the profile is returned, because the stored key is what refuses
  // a second retry.
  if (auto written = write_setup_marker(data_folder / kSetupMarkerFile, *marker); !written)
    return std::unexpected(written.error());
  return recovery;
}

}  // namespace norva::launcher
