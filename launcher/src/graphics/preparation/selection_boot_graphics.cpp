/*
 * Fills the boot's table of graphics hooks with the functions of the graphics records and
 * selection. The hooks hold no state of their own: the data folder, build and profile come in with
 * each call, and what lasts between calls lives in the record files. The boot works with its own
 * reduced view of the setup marker, so loading converts the stored marker to that view, and the
 * two saved-profile hooks convert it back before asking the selection code. A field those checks
 * need must therefore be carried in both directions.
 */
#include "launcher/src/graphics/preparation/selection_boot_graphics.h"

#include "launcher/src/graphics/calibration/aa_recovery.h"
#include "launcher/src/graphics/calibration/calibration_summary_line.h"
#include "launcher/src/graphics/calibration/result_profiles.h"

#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/preparation/graphics_boot_contract.h"
#include "launcher/src/graphics/records/compatibility_marker.h"
#include "launcher/src/graphics/records/confirmed_boot.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_confirmation.h"
#include "launcher/src/graphics/selection/recovery_profile.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"

namespace norva::launcher {
namespace {

using Root = BootGraphics::Root;
using Profile = BootGraphics::Profile;

// An unloadable marker gives an empty result, not an empty view, so the boot can tell the two
// apart.
std::optional<BootSetupMarker> boot_view_of_setup_marker(Root data_folder) {
  auto marker = load_setup_marker(data_folder);
  if (!marker) return std::nullopt;
  // These values are matched to the view's fields by position, so reordering the fields in
  // BootSetupMarker would change their meaning here. The last one, the profile list, starts empty
  // and is filled by the loop below.
  BootSetupMarker view{marker->selectedBuildId, marker->selectionState, marker->applicationConfirmed,
                       marker->automaticAaRecoveryProfiles, {}};
  for (const GraphicsCalibratedProfileEvidence& q : marker->qualifiedProfiles) {
    // Also positional: backend and selector come first, and the two flags at the end could be
    // swapped without a compile error.
    view.qualifiedProfiles.push_back(
        {q.backend, q.adapterSelector, q.adapterKind, q.confidence, q.userSelectable, q.baseline1xEligible});
  }
  view.selectedBackend = marker->selectedBackend;
  view.selectedAdapterSelector = marker->selectedAdapterSelector;
  view.selectedAdapterKind = marker->selectedAdapterKind;
  view.selectedAaSamples = marker->selectedAaSamples;
  view.softwareRenderer = marker->softwareRenderer;
  view.pendingApplicationProfile = marker->pendingApplicationProfile;
  view.interruptedApplicationProfiles = marker->interruptedApplicationProfiles;
  return view;
}

// The fields of the setup marker that the saved profile and its reuse depend on.
GraphicsSetupMarker setup_marker_of_boot_view(const BootSetupMarker& view) {
  // The qualified profiles and the recovery list are not copied back, so the result is only fit
  // for the checks below. Writing it to disk would lose the stored evidence.
  GraphicsSetupMarker marker;
  marker.selectedBuildId = view.selectedBuildId;
  marker.selectionState = view.selectionState;
  marker.applicationConfirmed = view.applicationConfirmed;
  marker.selectedBackend = view.selectedBackend;
  marker.selectedAdapterSelector = view.selectedAdapterSelector;
  marker.selectedAdapterKind = view.selectedAdapterKind;
  marker.selectedAaSamples = view.selectedAaSamples;
  marker.softwareRenderer = view.softwareRenderer;
  marker.pendingApplicationProfile = view.pendingApplicationProfile;
  marker.interruptedApplicationProfiles = view.interruptedApplicationProfiles;
  return marker;
}

ProfileKeySet failed_keys(const FailedRoutes& failed) {
  ProfileKeySet keys;
  // A failed route is a selector followed by a backend, while the key takes the backend first, so
  // the two are swapped here.
  for (const auto& [selector, backend] : failed) keys.insert(ProfileKey{backend, selector});
  return keys;
}

}  // namespace

// Each hook set here captures nothing, so the returned table can be copied or outlive this call.
// Hooks that are not assigned keep their default value.
BootGraphics selection_boot_graphics() {
  BootGraphics g;
  g.check_graphics_boot_contract = [](Root package_root, const InstalledBuild& build) {
    return check_graphics_boot_contract(package_root, build);
  };
  g.read_boot_compatibility_marker = [](Root data_folder, std::string_view build_id) {
    return read_boot_compatibility_marker(data_folder, build_id);
  };
  g.remove_compatibility_marker = [](Root data_folder) { remove_compatibility_marker(data_folder); };
  // Assigned directly because the function already has the shape of the hook and returns the
  // boot's view, not the stored marker.
  g.load_setup_marker = boot_view_of_setup_marker;
  g.profile_key_matches = [](std::string_view key, Profile profile) { return profile_key_matches(key, profile); };
  g.record_pending_application = [](Root data_folder, std::string_view build_id, Profile profile) {
    return record_pending_application(data_folder, build_id, profile);
  };
  g.clear_pending_application_profile = [](Root data_folder, std::string_view build_id, Profile profile) {
    return clear_pending_application_profile(data_folder, build_id, profile);
  };
  g.record_application_failure = [](Root data_folder, std::string_view build_id, Profile profile,
                                    std::string_view code) {
    // The boot passes an empty string when it has no code, whereas the records expect an absent
    // value; without this step an empty code would be passed on as a known one.
    std::optional<std::string_view> known;
    if (!code.empty()) known = code;
    record_application_failure(data_folder, build_id, profile, known);
  };
  // The failed stage's own code is what the failure records and the retry lines carry.
  g.diagnostic_code_for_stage = [](const ClientBootStageRecord& record) -> std::optional<std::string> {
    auto code = diagnostic_code_for_stage(record.stage, record.diagnosticCode);
    if (!code) return std::nullopt;
    // Copied into an owned string, so the boot can keep the code without depending on the storage
    // behind it.
    return std::string(*code);
  };
  g.next_automatic_profile_after_failure = [](Root data_folder, std::string_view build_id,
                                              const FailedRoutes& failed, bool angle, bool native, bool skia,
                                              bool calibration_v11) {
    return next_automatic_profile_after_failure(data_folder, build_id, failed_keys(failed),
                                                EnginePackageFlags{angle, native, skia}, calibration_v11);
  };
  g.format_calibration_summary = [](Root data_folder, Profile profile) {
    return format_calibration_summary(data_folder, profile);
  };
  g.write_compatibility_marker = [](Root data_folder, std::string_view build_id, Profile profile) {
    return write_compatibility_marker(data_folder, build_id, profile);
  };
  g.software_fallback_profile = software_fallback_profile;
  // The stage records are passed as a view and not copied, so the caller keeps them alive for the
  // length of the call.
  g.plan_aa_recovery_attempt = [](Root data_folder, std::string_view build_id, Profile profile,
                                  std::span<const ClientBootStageRecord> records) {
    return plan_aa_recovery_attempt(data_folder, build_id, profile, records);
  };
  g.record_confirmed_graphics_boot = [](Root data_folder, std::string_view build_id, Profile profile) {
    // The records function receives the selection's confirmation step as an argument, which joins
    // the two at this point.
    record_confirmed_graphics_boot(data_folder, build_id, profile, confirm_automatic_selection);
  };
  g.saved_boot_profile = [](const BootSetupMarker& view, std::string_view build_id) {
    // The view is converted back to a temporary marker here and in the next hook, so both judge
    // the same fields. Leaving out the pending or interrupted routes would make an unsettled
    // selection look reusable.
    return saved_boot_profile(setup_marker_of_boot_view(view), build_id);
  };
  g.is_reusable_selection_state = [](const BootSetupMarker& view, Profile profile) {
    return is_reusable_selection_state(setup_marker_of_boot_view(view), profile);
  };
  return g;
}

}  // namespace norva::launcher
