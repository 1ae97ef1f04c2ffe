/*
 * Finds the graphics profile to use when selection is automatic, and writes that choice to disk.
 * Loading takes the saved file if it still fits the marker and carries a known origin, and
 * otherwise derives a choice from the marker. Derivation makes up to three passes over the same
 * list, and the first hit ends it. Saving asks for more than deriving does, so a derived profile
 * can be used without being written.
 */
#include "launcher/src/graphics/selection/automatic_choice.h"

#include <algorithm>
#include <array>

#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/saved_choice.h"
#include "launcher/src/graphics/records/selection_audit_records.h"

namespace norva::launcher {
namespace {

// Does not look at `application`; the saving code tests for a failed one separately.
bool is_trusted_candidate(const GraphicsCandidateAudit& candidate) {
  return candidate.contextKey != kNoContextKey && candidate.evidence == "eligible" &&
         candidate.decision != "deferred" && candidate.decision != "context-changed";
}

// The order of `selectable` is the order of preference, since the first accepted profile wins.
// Evidence and interruption are tested here so that no pass can skip them. `accept` receives a
// null candidate when the audit has none for the profile.
template <class Accept>
std::optional<AutomaticChoice> first_profile(const GraphicsSetupMarker& marker,
                                             std::span<const GraphicsBootProfile> selectable, std::string_view origin,
                                             Accept&& accept) {
  for (const GraphicsBootProfile& profile : selectable) {
    if (!find_profile_evidence(marker.qualifiedProfiles, profile) || is_interrupted_profile(marker, profile)) continue;
    if (accept(profile, find_candidate_audit(marker, profile))) return AutomaticChoice{profile, origin};
  }
  return std::nullopt;
}

}  // namespace

// Returns the constant and not the argument, so the view stays valid after the caller's text is
// gone.
std::optional<std::string_view> parse_choice_origin(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kOrigins = {kOriginCalibration, kOriginConfirmedAutomatic,
                                                               kOriginLegacyAudit, kOriginQualifiedRecovery};
  for (std::string_view origin : kOrigins) {
    if (origin == text) return origin;
  }
  return std::nullopt;
}

bool is_selected_profile(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile) {
  return marker.selectedBackend == backend_name(profile.backend) &&
         marker.selectedAdapterSelector == profile.adapterSelector &&
         marker.selectedAdapterKind == profile.adapterKind && marker.softwareRenderer == profile.software;
}

bool is_interrupted_profile(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile) {
  return std::ranges::any_of(marker.interruptedApplicationProfiles,
                             [&](const std::string& key) { return profile_key_matches(key, profile); });
}

// A profile without an audit candidate does not count as failed.
bool has_failed_candidate(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile) {
  const GraphicsCandidateAudit* candidate = find_candidate_audit(marker, profile);
  return candidate && candidate->application == "failed";
}

std::optional<AutomaticChoice> derive_automatic_profile(const GraphicsSetupMarker& marker,
                                                        std::span<const GraphicsBootProfile> selectable) {
  using Candidate = const GraphicsCandidateAudit*;
  // Absence of a candidate passes here, so a pass that needs one has to test for it itself.
  auto not_failed = [](Candidate c) { return !c || c->application != "failed"; };
  if (marker.selectionMode != "manual" && marker.applicationConfirmed) {
    auto confirmed = first_profile(marker, selectable, kOriginConfirmedAutomatic,
                                   [&](const GraphicsBootProfile& p, Candidate c) {
                                     return is_selected_profile(marker, p) && not_failed(c);
                                   });
    if (confirmed) return confirmed;
  }
  // Unlike the other two passes, this one requires a candidate. It ignores the context key, so its
  // result may still be turned down by save_automatic_choice.
  auto audited = first_profile(marker, selectable, kOriginLegacyAudit, [&](const GraphicsBootProfile&, Candidate c) {
    return c && not_failed(c) && c->evidence == "eligible" &&
           (c->decision == "selected" || c->decision == "baseline-retained");
  });
  if (audited) return audited;
  return first_profile(marker, selectable, kOriginQualifiedRecovery,
                       [&](const GraphicsBootProfile&, Candidate c) { return not_failed(c); });
}

std::optional<AutomaticChoice> load_saved_choice(const std::filesystem::path& data_folder,
                                                 const GraphicsSetupMarker& marker,
                                                 std::span<const GraphicsBootProfile> selectable) {
  if (auto saved = read_saved_choice(data_folder, marker, selectable)) {
    // `saved` ends with this block, so the choice must hold the constant's view and not one into
    // saved->origin. An unknown origin falls through to derivation.
    if (auto origin = parse_choice_origin(saved->origin)) return AutomaticChoice{saved->profile, *origin};
  }
  return derive_automatic_profile(marker, selectable);
}

base::Result<void> save_automatic_choice(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                                         const AutomaticChoice& choice) {
  const GraphicsCalibratedProfileEvidence* evidence = find_profile_evidence(marker.qualifiedProfiles, choice.profile);
  // This and the refusals below return success, so a caller cannot learn from the result whether a
  // file was written.
  if (!evidence) return {};
  const GraphicsCandidateAudit* candidate = find_candidate_audit(marker, choice.profile);
  if (!candidate) return {};
  if (is_interrupted_profile(marker, choice.profile)) return {};
  if (candidate->application == "failed" || !is_trusted_candidate(*candidate)) return {};
  auto origin = parse_choice_origin(choice.origin);
  if (!origin) return {};
  // The fields are positional and must keep the order of SavedChoice. Adapter data comes from the
  // evidence and the context key from the candidate, not from the profile passed in.
  SavedChoice saved{1,
                    11,
                    marker.selectedBuildId,
                    marker.compatibilityKey,
                    evidence->backend,
                    evidence->adapterSelector,
                    evidence->adapterKind,
                    evidence->adapterFingerprint,
                    candidate->contextKey,
                    std::string(*origin)};
  return write_automatic_selection(data_folder / kAutomaticSelectionFile, saved);
}

base::Result<void> save_calibration_choice(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                                           const GraphicsBootProfile& profile) {
  return save_automatic_choice(data_folder, marker, AutomaticChoice{profile, kOriginCalibration});
}

}  // namespace norva::launcher
