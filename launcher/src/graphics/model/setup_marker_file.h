// Reading the setup marker file, with its ".bak" sibling as fallback.
#pragma once

#include <filesystem>
#include <optional>

#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxSetupMarkerBytes = 262'144;

// The marker the file holds, parsed only; none for a file that cannot be
// read, is larger than the cap or does not parse.
std::optional<GraphicsSetupMarker> read_setup_marker_file(const std::filesystem::path& path);

// The file's marker, or else that of the sibling with the extension "bak".
// A main file that parses hides its sibling, whatever it holds.
std::optional<GraphicsSetupMarker> read_setup_marker_with_backup(const std::filesystem::path& path);

}  // namespace norva::launcher
