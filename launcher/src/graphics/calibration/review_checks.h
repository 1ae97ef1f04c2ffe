// Whether a runtime review of the client names exactly the confirmed
// automatic selection that the setup marker holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

bool runtime_review_matches_setup(const std::optional<GraphicsSetupMarker>& marker, std::string_view build_id,
                                  std::string_view review_backend, std::string_view review_selector,
                                  const std::filesystem::path& data_folder);

}  // namespace norva::launcher
