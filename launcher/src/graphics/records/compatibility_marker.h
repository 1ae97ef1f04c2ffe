// The compatibility marker, "graphics-compatibility.json": the profile of the
// last confirmed boot, kept without backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxCompatibilityMarkerBytes = 4096;
// The form the launcher writes.
inline constexpr uint32_t kCompatibilityMarkerSchema = 8;

struct GraphicsCompatibilityMarker {
  uint32_t schemaVersion = 0;
  std::string buildId;
  std::optional<std::string> backend;
  std::vector<std::string> disabledFeatures;
  bool softwareRenderer = false;
  uint32_t antialiasingSamples = 0;
  std::optional<std::string> adapterSelector;
  std::optional<std::string> adapterKind;
  friend bool operator==(const GraphicsCompatibilityMarker&, const GraphicsCompatibilityMarker&) = default;
};
NORVA_RECORD(GraphicsCompatibilityMarker, schemaVersion, buildId, backend, disabledFeatures, softwareRenderer,
             antialiasingSamples, adapterSelector, adapterKind);
NORVA_RECORD_DEFAULTED(GraphicsCompatibilityMarker, backend, disabledFeatures, softwareRenderer, antialiasingSamples,
                       adapterSelector, adapterKind);
// The adapter keys are left out when none, never null.
NORVA_RECORD_OMIT_EMPTY(GraphicsCompatibilityMarker, adapterSelector, adapterKind);

std::optional<GraphicsCompatibilityMarker> parse_compatibility_marker(std::string_view text);

// Schema 8, without backup and without creating the folder.
base::Result<void> write_compatibility_marker(const std::filesystem::path& data_folder, std::string_view build_id,
                                              const GraphicsBootProfile& profile);

// The profile a stored marker of this build gives for the next boot; none when
// absent, of another build or outside the rules of its schema.
std::optional<GraphicsBootProfile> boot_profile_from_compatibility_marker(const GraphicsCompatibilityMarker& marker,
                                                                          std::string_view build_id);
std::optional<GraphicsBootProfile> read_boot_compatibility_marker(const std::filesystem::path& data_folder,
                                                                  std::string_view build_id);

}  // namespace norva::launcher
