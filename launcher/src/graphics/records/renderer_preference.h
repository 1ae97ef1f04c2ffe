// The player's engine choice, "graphics-renderer-preference.json", and the
// loose reading of a manual choice left in the setup marker file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxRendererPreferenceBytes = 1024;
inline constexpr uint64_t kMaxLegacyChoiceBytes = 262'144;

// No engine number: automatic selection.
struct GraphicsRendererPreference {
  uint32_t schemaVersion = 0;
  std::optional<uint8_t> engineNumber;
  friend bool operator==(const GraphicsRendererPreference&, const GraphicsRendererPreference&) = default;
};
NORVA_RECORD(GraphicsRendererPreference, schemaVersion, engineNumber);
NORVA_RECORD_SKIP_UNKNOWN(GraphicsRendererPreference);

struct LegacyChoice {
  uint32_t schemaVersion = 0;
  std::string selectionMode;
  std::string selectedBackend;
};
NORVA_RECORD(LegacyChoice, schemaVersion, selectionMode, selectedBackend);
NORVA_RECORD_SKIP_UNKNOWN(LegacyChoice);

bool is_usable_renderer_preference(const GraphicsRendererPreference& preference);

std::optional<GraphicsRendererPreference> read_renderer_preference_file(const std::filesystem::path& path);
base::Result<void> write_renderer_preference(const std::filesystem::path& path,
                                             const GraphicsRendererPreference& preference);
std::optional<LegacyChoice> read_legacy_choice_file(const std::filesystem::path& path);

// The usable preference of the folder (its backup only when the file gives none).
std::optional<GraphicsRendererPreference> read_renderer_preference(const std::filesystem::path& data_folder);
// The usable preference, or a new one carrying a manual engine from the setup
// marker file (automatic otherwise), written first.
base::Result<GraphicsRendererPreference> migrate_legacy_manual_choice(const std::filesystem::path& data_folder);

}  // namespace norva::launcher
