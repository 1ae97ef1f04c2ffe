// The setup marker around a boot: the profile it holds for a build, whether its selection is
// settled, and the pending, deferred and failed application of a profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

std::optional<GraphicsBootProfile> saved_boot_profile(const GraphicsSetupMarker& marker, std::string_view build_id);
bool is_reusable_selection_state(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile);
bool selection_needs_recovery(const GraphicsSetupMarker& marker, std::string_view build_id);

// Makes the profile the marker's selection; a changed route leaves "retained-previous" for
// "inconclusive" with the route's qualified confidence (0 when none).
void apply_profile_to_setup_marker(GraphicsSetupMarker& marker, const GraphicsBootProfile& profile);

// Before an attempt. A missing marker or one of another build: nothing done.
base::Result<void> record_pending_application(const std::filesystem::path& data_folder, std::string_view build_id,
                                              const GraphicsBootProfile& profile);
// After a deferred boot of the pending profile.
base::Result<void> clear_pending_application_profile(const std::filesystem::path& data_folder,
                                                     std::string_view build_id, const GraphicsBootProfile& profile);
// After a failed boot; problems are only printed, so the failure itself is never hidden.
void record_application_failure(const std::filesystem::path& data_folder, std::string_view build_id,
                                const GraphicsBootProfile& profile, std::optional<std::string_view> code);

}  // namespace norva::launcher
