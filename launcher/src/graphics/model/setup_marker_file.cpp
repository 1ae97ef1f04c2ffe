/*
 * Reads a marker through the size-capped JSON record reader and, if that yields nothing, tries the
 * backup under the same cap.
 */
#include "launcher/src/graphics/model/setup_marker_file.h"

#include "base/json/record_file.h"

namespace norva::launcher {

std::optional<GraphicsSetupMarker> read_setup_marker_file(const std::filesystem::path& path) {
  auto marker = json::read_record_file<GraphicsSetupMarker>(path, kMaxSetupMarkerBytes);
  if (!marker) return std::nullopt;
  return std::move(*marker);
}

std::optional<GraphicsSetupMarker> read_setup_marker_with_backup(const std::filesystem::path& path) {
  if (auto marker = read_setup_marker_file(path)) return marker;
  std::filesystem::path sibling = path;
  // Replaces the extension instead of appending: "marker.json" becomes "marker.bak".
  sibling.replace_extension("bak");
  return read_setup_marker_file(sibling);
}

}  // namespace norva::launcher
