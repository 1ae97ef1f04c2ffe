// When a selection audit is valid, and the lookups of a boot profile's
// candidate in the setup marker's audit.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr size_t kMaxAuditCandidates = 171;

bool is_valid_selection_audit(const GraphicsSelectionAudit& audit);

// Some candidate decided on ("selected", "baseline-retained",
// "baseline-revalidation") failed its application.
bool audits_have_failed_deciding_candidate(std::span<const GraphicsCandidateAudit> candidates);

// The first candidate of the marker's valid audit of its selected build with
// the profile's backend, adapter key and adapter kind.
const GraphicsCandidateAudit* find_candidate_audit(const GraphicsSetupMarker& marker,
                                                   const GraphicsBootProfile& profile);

// The profile still has an eligible candidate in the marker's audit of the build.
bool profile_has_eligible_candidate(const GraphicsSetupMarker& marker, std::string_view build_id,
                                    const GraphicsBootProfile& profile);

// The functional profile's route as a plain hardware boot profile, for a
// calibration whose baseline status is "application-revalidation"; none for
// any other status or a functional profile of an unknown backend.
std::optional<GraphicsBootProfile> application_revalidation_profile(
    const std::optional<GraphicsFunctionalProfile>& functional, std::string_view baseline_status);

}  // namespace norva::launcher
