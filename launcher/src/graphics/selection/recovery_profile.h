// Choosing another profile from what the last calibration qualified, without measuring anew:
// after an unsettled selection, after a runtime review and after a failed boot.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

// Keys a recovery choice must skip; one without selector covers every adapter of its backend.
using BootCandidateExclusions = ProfileKeySet;

bool exclusions_cover(const BootCandidateExclusions& exclusions, GraphicsBackend backend,
                      const std::optional<std::string>& selector);

// One sample when some key names the profile.
GraphicsBootProfile apply_aa_recovery_keys(GraphicsBootProfile profile, std::span<const std::string> keys);

std::optional<GraphicsBootProfile> first_qualified_profile(const GraphicsSetupMarker& marker,
                                                           const BootCandidateExclusions& exclusions);
std::optional<GraphicsBootProfile> recovery_boot_profile(const GraphicsSetupMarker& marker, std::string_view build_id,
                                                         const BootCandidateExclusions& exclusions);
// Another trusted route of the same measuring context as the confirmed automatic selection.
std::optional<GraphicsBootProfile> find_automatic_recovery_profile(const GraphicsSetupMarker& marker,
                                                                   std::string_view build_id,
                                                                   EnginePackageFlags packages);

// What the boot tries after a failed attempt: the first qualified profile of the build's marker
// that neither failed nor was interrupted; without a marker of the build, the next backend in
// boot order, unless the package declares the calibration contract. Reads only.
std::optional<GraphicsBootProfile> next_automatic_profile_after_failure(const std::filesystem::path& data_folder,
                                                                        std::string_view build_id,
                                                                        const ProfileKeySet& failed,
                                                                        EnginePackageFlags packages,
                                                                        bool declares_calibration_v11);

}  // namespace norva::launcher
