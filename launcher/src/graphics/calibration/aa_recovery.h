// One retry at the measured 1x level after a boot with automatic
// antialiasing failed as unplayable, offered once per profile and only for
// baselines a calibration of this process measured.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "launcher/src/boot/boot_stage_log.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

// (build id, profile key) pairs whose baseline a calibration of this process
// measured and qualified. Calibration runs on the main thread only; the flow
// empties and refills the set.
std::set<std::pair<std::string, std::string>>& fresh_baseline_profiles();

// The 1x profile to boot next, nothing, or the error of writing the setup marker.
base::Result<std::optional<GraphicsBootProfile>> plan_aa_recovery_attempt(
    const std::filesystem::path& data_folder, std::string_view build_id, const GraphicsBootProfile& profile,
    std::span<const ClientBootStageRecord> records);

}  // namespace norva::launcher
