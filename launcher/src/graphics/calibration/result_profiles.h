// The boot profile a calibration ends with: the selected measured adapter at
// the highest antialiasing level that held up, a retained or deferred history
// profile, and the software renderer as the last resort.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/calibration_history_entry.h"
#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

// A profile and the confidence it carries.
using ProfileWithConfidence = std::pair<GraphicsBootProfile, double>;

// native-direct2d when the native Direct3D 11 package is complete, dx12 otherwise.
GraphicsBootProfile software_fallback_profile(bool native_d3d11_complete);

// 16.666666666666668 ms below 30 Hz, one refresh interval from there.
double calibration_frame_budget_ms(uint32_t refresh_milli_hz);

std::optional<GraphicsBootProfile> profile_for_selected_attempt(
    const GraphicsCalibrationAttemptRecord& selected, std::span<const GraphicsCalibrationAttemptRecord> eligible,
    std::span<const GraphicsCalibrationAttemptRecord> aa_attempts);

// `now_unix_ms` is 0 while the system clock stands before 1970.
std::optional<ProfileWithConfidence> retained_history_profile(
    const std::optional<GraphicsCalibrationHistoryEntry>& entry,
    std::span<const GraphicsCalibrationAttemptRecord> eligible, uint64_t now_unix_ms);

ProfileWithConfidence deferred_profile(const std::optional<GraphicsCalibrationHistoryEntry>& entry,
                                       std::span<const GraphicsCalibrationCandidate> candidates,
                                       bool native_d3d11_complete, uint64_t now_unix_ms);

}  // namespace norva::launcher
