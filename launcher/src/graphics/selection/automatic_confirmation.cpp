/*
 * Writes a setup marker's valid audit to its own file, then looks for the profile that the marker
 * both selects and has evidence for, and saves it as the automatic choice. The audit comes first
 * and is written for manual selections too; if that write fails, the call ends before the choice
 * is considered. The later exits return success and leave the choice already on disk as it was.
 */
#include "launcher/src/graphics/selection/automatic_confirmation.h"

#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/selection_audit_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"

namespace norva::launcher {

base::Result<void> confirm_automatic_selection(const std::filesystem::path& data_folder,
                                               const GraphicsSetupMarker& marker) {
  if (marker.selectionAudit && is_valid_selection_audit(*marker.selectionAudit)) {
    if (auto written = write_selection_audit(data_folder / kSelectionAuditFile, *marker.selectionAudit); !written)
      return written;
  }
  if (marker.selectionMode == "manual" || !marker.applicationConfirmed || marker.pendingApplicationProfile) return {};

  // With the three package flags set, a missing engine package does not narrow this list. The
  // pointer below refers into the vector, so the vector has to stay unchanged until the choice is
  // saved.
  const std::vector<GraphicsBootProfile> selectable =
      collect_selectable_profiles(marker, EnginePackageFlags{true, true, true});
  const GraphicsBootProfile* confirmed = nullptr;
  for (const GraphicsBootProfile& profile : selectable) {
    if (is_selected_profile(marker, profile) && find_profile_evidence(marker.qualifiedProfiles, profile) &&
        !is_interrupted_profile(marker, profile) && !has_failed_candidate(marker, profile)) {
      confirmed = &profile;
      break;
    }
  }
  if (!confirmed) return {};

  std::string_view origin = kOriginConfirmedAutomatic;
  // A saved choice with the same backend, adapter and software flag passes its origin on. Sample
  // count and disabled features are not compared, so a difference in those alone does not turn the
  // origin into a newly confirmed one.
  if (auto saved = load_saved_choice(data_folder, marker, selectable)) {
    const GraphicsBootProfile& p = saved->profile;
    if (p.backend == confirmed->backend && p.adapterSelector == confirmed->adapterSelector &&
        p.adapterKind == confirmed->adapterKind && p.software == confirmed->software)
      origin = saved->origin;
  }
  if (auto saved = save_automatic_choice(data_folder, marker, AutomaticChoice{*confirmed, origin}); !saved)
    print_record_error("graphics automatic choice confirmation unavailable", saved.error());
  return {};
}

}  // namespace norva::launcher
