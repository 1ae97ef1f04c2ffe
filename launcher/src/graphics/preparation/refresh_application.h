// Turning the measurement made for an adapter refresh into the selection that is booted.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/preparation/adapter_refresh.h"

namespace norva::launcher {

inline constexpr std::string_view kRefreshNoMeasurement = "graphics adapter refresh has no current measurement";
inline constexpr std::string_view kRefreshNoUsableProfile =
    "[NRV-GFX-005] graphics adapter refresh did not produce a current usable profile";

// Prunes the new marker's evidence and bindings of what the refresh cannot vouch for, then
// selects the player's manual engine, else the calibrated profile unless refused, else the first
// remaining qualified profile. With nothing usable the marker is left "adapter-refresh-ready".
base::Result<GraphicsBootProfile> apply_adapter_refresh(const std::filesystem::path& data_folder,
                                                        std::string_view build_id,
                                                        const GraphicsBootProfile& calibrated,
                                                        const AdapterRefreshPlan& plan, bool angle, bool native_d3d11,
                                                        bool skia);

}  // namespace norva::launcher
