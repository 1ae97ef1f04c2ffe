// Turning a boot of the client that it confirmed into the lasting graphics
// decision: the setup marker, its evidence and audit, the audit file and saved
// choice, the functional records and the calibration history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr size_t kMaxQualifiedProfiles = 160;
inline constexpr std::string_view kConfirmedBootFingerprint = "1e4a9889b07866f9";

// Writes the selection audit file and the saved automatic choice of a marker
// (the graphics selection's operation, passed in by the caller).
using ConfirmAutomaticSelection =
    std::function<base::Result<void>(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker)>;

// Every failed write is printed on the standard error stream, never returned.
void record_confirmed_graphics_boot(const std::filesystem::path& data_folder, std::string_view build_id,
                                    const GraphicsBootProfile& profile,
                                    const ConfirmAutomaticSelection& confirm_automatic_selection);

}  // namespace norva::launcher
