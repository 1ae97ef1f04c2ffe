/*
 * Decides on the retry by narrowing in a fixed order: the marker's own fields, the audit inside
 * it, the player's preference on disk, and last the claim for the build. The first two stages work
 * in memory, so a refusal there reads no file. The audit test can also be called by itself,
 * without claiming anything.
 */
#include "launcher/src/graphics/selection/graphics_deferred_resume.h"

#include <algorithm>

#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/records/deferred_resume.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"

namespace norva::launcher {
namespace {

// Accepts a candidate that was put off before it gave a verdict. For example, an "integrated"
// vulkan candidate with decision "deferred", application "not-run" and evidence "unmeasured"
// passes, while the same one with evidence "eligible" does not.
bool is_resumable(const GraphicsCandidateAudit& candidate, EnginePackageFlags packages) {
  if (candidate.decision != "deferred" || candidate.application != "not-run") return false;
  if (candidate.evidence != "unmeasured" && candidate.evidence != "incomplete") return false;
  if (!is_known_adapter_kind(candidate.adapterKind) || candidate.adapterKind == "cpu") return false;
  auto backend = parse_backend_name(candidate.backend);
  // A backend name that does not parse has to stop here, before the optional is dereferenced.
  return backend && backend_package_available(*backend, packages);
}

// The marker holds a deferred software setup of this build that the software profile never failed.
bool is_deferred_software_setup(const GraphicsSetupMarker& marker, std::string_view build_id) {
  if (marker.schemaVersion != 2 || marker.calibrationVersion != 11) return false;
  if (marker.selectedBuildId != build_id) return false;
  if (!marker.applicationConfirmed || marker.pendingApplicationProfile) return false;
  if (!marker.softwareRenderer) return false;
  // The software flag is not enough: the boot profile rebuilt from the marker must exist and be a
  // software one too.
  auto saved = saved_boot_profile(marker, build_id);
  if (!saved || !saved->software) return false;
  if (marker.selectionMode != "automatic") return false;
  if (marker.selectionState != "deferred" && marker.selectionState != "software-fallback") return false;
  if (!codes_include_software_fallback(marker.diagnosticCodes)) return false;
  return !contains_software_entry(marker.interruptedApplicationProfiles);
}

}  // namespace

bool audit_has_resumable_candidate(const GraphicsSelectionAudit& audit, std::string_view build_id,
                                   EnginePackageFlags packages) {
  if (!is_valid_selection_audit(audit) || audit.buildId != build_id || audit.candidates.empty()) return false;
  return std::any_of(audit.candidates.begin(), audit.candidates.end(),
                     [&](const GraphicsCandidateAudit& c) { return is_resumable(c, packages); });
}

bool should_resume_deferred_calibration(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                                        std::string_view build_id, EnginePackageFlags packages) {
  if (!is_deferred_software_setup(marker, build_id)) return false;
  if (!marker.selectionAudit || !audit_has_resumable_candidate(*marker.selectionAudit, build_id, packages))
    return false;
  // A player who chose an engine keeps it.
  if (auto preference = read_renderer_preference(data_folder); preference && preference->engineNumber) return false;
  // This read also claims: the first call for a build records it and answers true, a repeat
  // answers false. A test placed after it could refuse a build whose retry is already spent.
  return read_deferred_resume_record(data_folder, build_id);
}

}  // namespace norva::launcher
