/*
 * Reads the setup marker from text or from a generic JSON value and decides whether a loaded one
 * may be used. Loading parses the file, falling back to the backup if needed, and then runs one
 * chain of checks over the result. The plain parse and value conversions do not run these checks,
 * so a marker obtained through them may still break the limits.
 */
#include "launcher/src/graphics/records/setup_marker_records.h"

#include <cmath>

#include "base/json/record.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/model/setup_marker_file.h"
#include "launcher/src/graphics/records/compatibility_key.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {
namespace {

bool is_profile_key(std::string_view text) { return parse_profile_key(text).has_value(); }
// Pending and interrupted entries may name the software key; recovery entries go through
// is_profile_key alone, which refuses "software".
bool is_profile_key_or_software(std::string_view text) { return text == kSoftwareProfileKey || is_profile_key(text); }

}  // namespace

std::optional<GraphicsSetupMarker> parse_setup_marker(std::string_view text) {
  return parse_record<GraphicsSetupMarker>(text);
}

// Goes from the versions through the single fields and lists to the adapter. The early returns
// near the end skip only the adapter check, so whatever must hold for each marker belongs above
// them.
bool setup_marker_passes_checks(const GraphicsSetupMarker& m) {
  if (m.schemaVersion != 2 || m.calibrationVersion != 11) return false;
  if (m.compatibilityKey && !is_valid_compatibility_key(*m.compatibilityKey)) return false;
  if (!adapter_bindings_are_valid(m.adapterBindings)) return false;
  // The limit counts bytes: 96 pass, 97 fail, and an empty id is allowed.
  if (m.selectedBuildId.size() > 96) return false;
  if (m.selectedAaSamples != 1 && m.selectedAaSamples != 2 && m.selectedAaSamples != 4) return false;
  if (!(m.selectionConfidence >= 0.0 && m.selectionConfidence <= 1.0)) return false;  // NaN fails too
  if (m.selectionState.size() > 32 || contains_control_character(m.selectionState)) return false;
  if (!m.selectionMode.empty() && m.selectionMode != "manual" && m.selectionMode != "automatic") return false;
  if (m.diagnosticCodes.size() > 8) return false;
  for (const auto& code : m.diagnosticCodes) {
    if (!intern_diagnostic_code(code)) return false;
  }
  if (m.qualifiedProfiles.size() > 160 || qualified_profiles_invalid_or_duplicate(m.qualifiedProfiles)) return false;
  // An audit has to belong to the selected build, compared exactly, so changing selectedBuildId
  // alone makes a marker with an audit fail.
  if (m.selectionAudit &&
      (!is_valid_selection_audit(*m.selectionAudit) || m.selectionAudit->buildId != m.selectedBuildId)) {
    return false;
  }
  // One more than the 160 allowed for recovery profiles; this list also accepts the software key.
  // Repeated entries are not refused.
  if (m.interruptedApplicationProfiles.size() > 161) return false;
  if (m.automaticAaRecoveryProfiles.size() > 160) return false;
  for (const auto& key : m.automaticAaRecoveryProfiles) {
    if (!is_profile_key(key)) return false;
  }
  if (m.pendingApplicationProfile && !is_profile_key_or_software(*m.pendingApplicationProfile)) return false;
  for (const auto& key : m.interruptedApplicationProfiles) {
    if (!is_profile_key_or_software(key)) return false;
  }
  // A software marker needs no adapter, and neither does one whose selection is deferred or
  // inconclusive.
  if (m.softwareRenderer) return true;
  if (m.selectionState == "deferred" || m.selectionState == "inconclusive") return true;
  // Otherwise both selector and kind must be present and well formed.
  return m.selectedAdapterSelector && is_adapter_selector_text(*m.selectedAdapterSelector) && m.selectedAdapterKind &&
         is_known_adapter_kind(*m.selectedAdapterKind);
}

std::optional<GraphicsSetupMarker> load_setup_marker(const std::filesystem::path& data_folder) {
  // The choice between file and backup is made before the checks. A main file that parses but
  // fails them gives nullopt, even if the backup would pass.
  auto marker = read_setup_marker_with_backup(data_folder / kSetupMarkerFile);
  if (!marker || !setup_marker_passes_checks(*marker)) return std::nullopt;
  return marker;
}

base::Result<json::Value> setup_marker_to_value(const GraphicsSetupMarker& marker) { return json::to_value(marker); }

base::Result<void> selection_audit_to_value(json::Object& object, const std::optional<GraphicsSelectionAudit>& audit) {
  json::Value value;  // null
  if (audit) {
    auto converted = json::to_value(*audit);
    // Returns before the object is touched, so a failed conversion leaves an earlier
    // "selectionAudit" in place.
    if (!converted) return std::unexpected(std::move(converted.error()));
    value = std::move(*converted);
  }
  object.set("selectionAudit", std::move(value));
  return {};
}

base::Result<GraphicsSetupMarker> setup_marker_from_value(json::Value value) {
  return json::read_record_value<GraphicsSetupMarker>(value);
}

}  // namespace norva::launcher
