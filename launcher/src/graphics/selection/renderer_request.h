// The player's engine choice left by the client: applied to the setup marker and kept as the
// preference, or discarded with a notice for the client.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "launcher/src/boot/graphics_boot_profile.h"
#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

// The applied profile, or none when there was no request or it was discarded. The request file
// goes last, after the preference and the marker were written, so an error before that leaves it
// to be consumed again.
base::Result<std::optional<GraphicsBootProfile>> consume_renderer_request(const std::filesystem::path& data_folder,
                                                                          std::string_view build_id,
                                                                          EnginePackageFlags packages);

}  // namespace norva::launcher
