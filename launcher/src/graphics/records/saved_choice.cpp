/*
 * Stores the automatically chosen graphics profile and hands it back only while the current marker
 * still supports it. Reading first tests the file's own fields, then compares build and
 * compatibility key with the marker, and last looks up the offered profile, its evidence and its
 * audit entry. The first mismatch ends the read with nullopt, so a caller cannot tell a missing
 * file from an outdated one.
 */
#include "launcher/src/graphics/records/saved_choice.h"

#include <algorithm>
#include <array>

#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/records/compatibility_key.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/selection_audit_records.h"

namespace norva::launcher {

bool is_saved_choice_origin(std::string_view word) {
  static constexpr std::array<std::string_view, 4> kOrigins = {"calibration", "confirmed-automatic",
                                                               "qualified-recovery", "legacy-audit"};
  // The match is exact, so "Calibration" with a capital is refused.
  return std::find(kOrigins.begin(), kOrigins.end(), word) != kOrigins.end();
}

base::Result<void> write_automatic_selection(const std::filesystem::path& path, const SavedChoice& choice) {
  return write_record_with_backup(path, choice);
}

std::optional<SavedChoiceProfile> read_saved_choice(const std::filesystem::path& data_folder,
                                                    const GraphicsSetupMarker& marker,
                                                    std::span<const GraphicsBootProfile> offered) {
  auto choice =
      read_record_file(data_folder / kAutomaticSelectionFile, kMaxSavedChoiceBytes, parse_record<SavedChoice>);
  if (!choice || !is_saved_choice_origin(choice->origin)) return std::nullopt;
  if (choice->schemaVersion != 1 || choice->calibrationVersion != 11) return std::nullopt;
  if (choice->buildId != marker.selectedBuildId) return std::nullopt;
  // Presence has to agree before values are compared: two absent keys pass, one alone fails. The
  // next condition relies on this when it dereferences the marker's key.
  if (choice->compatibilityKey.has_value() != marker.compatibilityKey.has_value()) return std::nullopt;
  // Equality is not enough, since two equal keys that are both invalid must also be refused.
  if (choice->compatibilityKey && (*choice->compatibilityKey != *marker.compatibilityKey ||
                                   !is_valid_compatibility_key(*choice->compatibilityKey))) {
    return std::nullopt;
  }
  const GraphicsBootProfile* profile = find_saved_choice_profile(offered, *choice, marker);
  if (!profile) return std::nullopt;
  const auto* evidence = find_profile_evidence(marker.qualifiedProfiles, *profile);
  if (!evidence || evidence->adapterFingerprint != choice->adapterFingerprint) return std::nullopt;
  const auto* candidate = find_candidate_audit(marker, *profile);
  // Equal context keys still fail when both are kNoContextKey. A decision such as
  // "baseline-retained" passes, because only the two listed decisions are refused.
  if (!candidate || candidate->contextKey != choice->contextKey || candidate->contextKey == kNoContextKey ||
      candidate->evidence != "eligible" || candidate->decision == "deferred" ||
      candidate->decision == "context-changed") {
    return std::nullopt;
  }
  return SavedChoiceProfile{*profile, choice->origin};
}

}  // namespace norva::launcher
