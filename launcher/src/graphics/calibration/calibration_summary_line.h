// The one-line account of the graphics decision that every boot attempt
// hands the client in NORVA_GRAPHICS_CALIBRATION_SUMMARY.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr size_t kSummaryLineAuditBound = 1940;

// "high" from 0.82, "medium" from 0.68, else "low" (NaN included).
std::string_view confidence_word(double confidence);

// "unavailable" without a setup marker; never fails.
std::string format_calibration_summary(const std::filesystem::path& data_folder, const GraphicsBootProfile& profile);

}  // namespace norva::launcher
