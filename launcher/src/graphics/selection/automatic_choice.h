// The saved automatic choice: which qualified hardware profile automatic selection uses for the
// current build, trusted only while it agrees with the setup marker, else derived from it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr std::string_view kOriginCalibration = "calibration";
inline constexpr std::string_view kOriginConfirmedAutomatic = "confirmed-automatic";
inline constexpr std::string_view kOriginLegacyAudit = "legacy-audit";
inline constexpr std::string_view kOriginQualifiedRecovery = "qualified-recovery";

struct AutomaticChoice {
  GraphicsBootProfile profile;
  std::string_view origin;  // one of the four origin constants
};

// The origin constant equal to the text byte for byte.
std::optional<std::string_view> parse_choice_origin(std::string_view text);

// The marker's current selection is this profile (samples and features not compared).
bool is_selected_profile(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile);

// The choice without the file: the confirmed automatic selection, else a route the audit
// selected or retained, else the first usable qualified profile.
std::optional<AutomaticChoice> derive_automatic_profile(const GraphicsSetupMarker& marker,
                                                        std::span<const GraphicsBootProfile> selectable);

// The saved choice while it still agrees with the marker, else the derived one. Never fails and
// never changes the file.
std::optional<AutomaticChoice> load_saved_choice(const std::filesystem::path& data_folder,
                                                 const GraphicsSetupMarker& marker,
                                                 std::span<const GraphicsBootProfile> selectable);

// Writes the choice when it has qualified evidence and a trusted, unfailed audit candidate;
// anything else is silently not written. Only the writer's error is returned.
base::Result<void> save_automatic_choice(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                                         const AutomaticChoice& choice);
base::Result<void> save_calibration_choice(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                                           const GraphicsBootProfile& profile);

// Helpers shared by the choosers: whether an interrupted key names the profile, and whether its
// audit candidate (if any) failed its application.
bool is_interrupted_profile(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile);
bool has_failed_candidate(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile);

}  // namespace norva::launcher
