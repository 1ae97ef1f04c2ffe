// The selection audit file and the changes later steps make to its entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/calibration_report.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr std::string_view kNoContextKey = "0000000000000000";

// "graphics-selection-audit.json" (the caller passes the full path), with backup.
base::Result<void> write_selection_audit(const std::filesystem::path& path, const GraphicsSelectionAudit& audit);

// Sets the application word (and adds a known code) of the first entry with the
// profile's backend and adapter key; nothing without an audit, a selector or an entry.
void record_candidate_application(GraphicsSetupMarker& marker, const GraphicsBootProfile& profile,
                                  std::string_view application, std::optional<std::string_view> code = std::nullopt);

// scaleFactor / 0.001 rounded half away from zero; negative, not finite or
// beyond 64 bits gives the largest value.
uint64_t context_scale_value(double scale_factor);
// The 16 hex digits under which a report's measuring conditions are compared.
std::string context_key(const GraphicsCalibrationReport& report);

}  // namespace norva::launcher
