/*
 * Checks a selection audit against fixed word lists and size limits, and looks up whether a boot
 * profile has a matching candidate in it. Both lookups take the setup marker, refuse an audit that
 * is invalid or made for another build, and tie a profile to a candidate through the backend name
 * and the key derived from backend and adapter selector. A failed deciding candidate widens the
 * eligibility answer to candidates that were not selected. Separately, a functional profile can be
 * turned into a boot profile for revalidation. No state is kept between calls.
 */
#include "launcher/src/graphics/model/selection_audit_rules.h"

#include <algorithm>
#include <array>

#include "base/text/text.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/profile_evidence.h"

namespace norva::launcher {

namespace {

template <size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// In these lists the stated size must equal the number of words. A larger size would fill the rest
// with empty views, and one_of would then accept an empty text.
constexpr std::array<std::string_view, 7> kBaselineStatuses = {"none",
                                                               "current-route",
                                                               "adapter-absent",
                                                               "route-rejected",
                                                               "package-unavailable",
                                                               "performance-rejected",
                                                               "application-revalidation"};
constexpr std::array<std::string_view, 9> kEvidenceWords = {
    "invalid",     "eligible",       "uncertain",          "incomplete",          "unmeasured",
    "unavailable", "route-rejected", "limited-confidence", "performance-rejected"};
constexpr std::array<std::string_view, 9> kDecisionWords = {"selected",
                                                            "deferred",
                                                            "not-selected",
                                                            "adapter-absent",
                                                            "context-changed",
                                                            "baseline-retained",
                                                            "package-unavailable",
                                                            "discovery-incomplete",
                                                            "baseline-revalidation"};
constexpr std::array<std::string_view, 4> kApplicationWords = {"failed", "confirmed", "not-run", "pending"};
// A subset of kDecisionWords; a word added here but not there could not occur in a valid audit.
constexpr std::array<std::string_view, 3> kDecidingWords = {"selected", "baseline-retained", "baseline-revalidation"};

bool is_valid_candidate(const GraphicsCandidateAudit& c) {
  if (!parse_backend_name(c.backend) || !base::is_ascii_hex(c.adapterKey, 16) || !base::is_ascii_hex(c.contextKey, 16))
    return false;
  if (!is_known_adapter_kind(c.adapterKind) && c.adapterKind != "unknown") return false;
  if (!one_of(c.evidence, kEvidenceWords) || !one_of(c.decision, kDecisionWords) ||
      !one_of(c.application, kApplicationWords))
    return false;
  // The cap comes before the lookups, so an oversized list is refused without checking its codes.
  // An empty list passes.
  if (c.codes.size() > kMaxDiagnosticCodes) return false;
  return std::all_of(c.codes.begin(), c.codes.end(),
                     [](const std::string& code) { return intern_diagnostic_code(code).has_value(); });
}

// Dereferences the adapter selector, so callers must first make sure the profile has one. The
// candidate stores only the derived key, which is why the key is computed again from the profile
// instead of comparing selectors.
bool belongs_to(const GraphicsCandidateAudit& c, const GraphicsBootProfile& profile) {
  std::string_view name = backend_name(profile.backend);
  return c.backend == name && c.adapterKey == adapter_key(name, *profile.adapterSelector);
}

}  // namespace

bool is_valid_selection_audit(const GraphicsSelectionAudit& audit) {
  if (audit.schemaVersion != 1 || !is_graphics_build_id_text(audit.buildId)) return false;
  if (!one_of(audit.baselineStatus, kBaselineStatuses)) return false;
  if (audit.referenceBuild && !is_graphics_build_id_text(*audit.referenceBuild)) return false;
  // An audit without candidates is valid; the lookups then simply find nothing.
  if (audit.candidates.size() > kMaxAuditCandidates) return false;
  return std::all_of(audit.candidates.begin(), audit.candidates.end(), is_valid_candidate);
}

bool audits_have_failed_deciding_candidate(std::span<const GraphicsCandidateAudit> candidates) {
  return std::any_of(candidates.begin(), candidates.end(), [](const GraphicsCandidateAudit& c) {
    return one_of(c.decision, kDecidingWords) && c.application == "failed";
  });
}

// The result points into the marker's own audit, so it must not be used after the marker is
// destroyed or its audit replaced. Null stands for a missing selector or kind, an unusable audit
// and no match alike.
const GraphicsCandidateAudit* find_candidate_audit(const GraphicsSetupMarker& marker,
                                                   const GraphicsBootProfile& profile) {
  if (!marker.selectionAudit || !profile.adapterSelector || !profile.adapterKind) return nullptr;
  const auto& audit = *marker.selectionAudit;
  if (audit.buildId != marker.selectedBuildId || !is_valid_selection_audit(audit)) return nullptr;
  for (const auto& c : audit.candidates) {
    if (belongs_to(c, profile) && c.adapterKind == *profile.adapterKind) return &c;
  }
  return nullptr;
}

// Unlike find_candidate_audit, this goes on past a matching candidate that does not qualify, so a
// later one can still give true. Validation refuses an empty adapter kind, so a profile without a
// kind ends with false.
bool profile_has_eligible_candidate(const GraphicsSetupMarker& marker, std::string_view build_id,
                                    const GraphicsBootProfile& profile) {
  if (!profile.adapterSelector || profile.software || marker.selectedBuildId != build_id) return false;
  // In these states the answer is false whatever the audit says.
  constexpr std::array<std::string_view, 4> kUnsettled = {"deferred", "adapter-refresh", "retained-previous",
                                                          "adapter-refresh-ready"};
  if (one_of(marker.selectionState, kUnsettled)) return false;
  if (!marker.selectionAudit) return false;
  const auto& audit = *marker.selectionAudit;
  if (!is_valid_selection_audit(audit) || audit.buildId != build_id) return false;
  // A profile without a kind matches only an empty adapterKind.
  std::string_view kind = profile.adapterKind ? std::string_view(*profile.adapterKind) : std::string_view();
  // Computed once over all candidates, because the failure that matters is usually that of another
  // candidate than the profile's own.
  bool failed_decision = audits_have_failed_deciding_candidate(audit.candidates);
  for (const auto& c : audit.candidates) {
    if (!belongs_to(c, profile) || c.adapterKind != kind || c.evidence != "eligible") continue;
    // Example: with dx12 "selected" and its application "failed", an eligible vulkan candidate
    // marked "not-selected" counts. Had dx12 been "confirmed" and no other deciding candidate
    // failed, the vulkan one would not.
    if (c.decision == "selected" || c.decision == "baseline-retained" ||
        (c.decision == "not-selected" && failed_decision))
      return true;
  }
  return false;
}

std::optional<GraphicsBootProfile> application_revalidation_profile(
    const std::optional<GraphicsFunctionalProfile>& functional, std::string_view baseline_status) {
  if (baseline_status != kRouteApplicationRevalidation || !functional) return std::nullopt;
  // The record holds the backend as text, so an unknown name ends here instead of yielding a
  // profile with a default backend.
  auto backend = parse_backend_name(functional->backend);
  if (!backend) return std::nullopt;
  GraphicsBootProfile profile;
  profile.backend = *backend;
  // The record keeps an absent selector or kind as an empty text.
  if (!functional->adapterSelector.empty()) profile.adapterSelector = functional->adapterSelector;
  if (!functional->adapterKind.empty()) profile.adapterKind = functional->adapterKind;
  profile.aaSamples = 1;
  profile.software = false;
  return profile;
}

}  // namespace norva::launcher
