// The setup marker: its strict text reader, the load gate that hands out only
// a marker within every limit, and its generic value form.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

std::optional<GraphicsSetupMarker> parse_setup_marker(std::string_view text);

// Whether a read marker passes every check, in the order the load applies them.
bool setup_marker_passes_checks(const GraphicsSetupMarker& marker);

// "graphics-setup.json" of the folder (its backup only when the file gives
// none), and only when it passes the checks; nothing reported.
std::optional<GraphicsSetupMarker> load_setup_marker(const std::filesystem::path& data_folder);

base::Result<json::Value> setup_marker_to_value(const GraphicsSetupMarker& marker);
// Puts "selectionAudit" (null for none) into the object, replacing an earlier one.
base::Result<void> selection_audit_to_value(json::Object& object, const std::optional<GraphicsSelectionAudit>& audit);
base::Result<GraphicsSetupMarker> setup_marker_from_value(json::Value value);

}  // namespace norva::launcher
