// The functional profile and binding: the hardware adapter on which the client
// last ran and was confirmed, kept across calibrations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxFunctionalRecordBytes = 4096;

struct FunctionalBinding {
  uint32_t schemaVersion = 0;
  std::string confirmedByBuild;
  SavedBinding binding;
  friend bool operator==(const FunctionalBinding&, const FunctionalBinding&) = default;
};
NORVA_RECORD(FunctionalBinding, schemaVersion, confirmedByBuild, binding);

std::optional<GraphicsFunctionalProfile> read_functional_profile_file(const std::filesystem::path& path);
base::Result<void> write_functional_profile(const std::filesystem::path& path,
                                            const GraphicsFunctionalProfile& profile);
std::optional<FunctionalBinding> read_functional_binding_file(const std::filesystem::path& path, uint64_t max_bytes);
base::Result<void> write_functional_binding(const std::filesystem::path& path, const FunctionalBinding& binding);

bool is_usable_functional_profile(const GraphicsFunctionalProfile& profile);
// The profile of a confirmed hardware boot; none for software, "cpu" or texts outside the rules.
std::optional<GraphicsFunctionalProfile> functional_profile_for_selection(std::string_view build_id,
                                                                          const GraphicsBootProfile& profile);

// The usable stored profile (else one derived from a schema 7 compatibility
// marker), written back, with the binding brought up to date.
base::Result<std::optional<GraphicsFunctionalProfile>> reconcile_functional_profile(
    const std::filesystem::path& data_folder);

// Writes the binding of the profile's adapter when the marker confirms it and
// the stored one differs; a failed write is printed.
void update_functional_binding(const std::filesystem::path& data_folder, const GraphicsFunctionalProfile& profile,
                               const GraphicsSetupMarker& marker);

}  // namespace norva::launcher
