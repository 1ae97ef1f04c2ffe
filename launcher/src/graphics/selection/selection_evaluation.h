// The boot profiles the player and the automatic selection may use on this computer, and what a
// selection request resolves to among them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/records/client_requests.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

// In the order of the marker's qualified profiles: user-selectable entries of a known backend
// whose package is complete; before a confirmed boot only 1x-eligible ones of a "measured" state.
std::vector<GraphicsBootProfile> collect_selectable_profiles(const GraphicsSetupMarker& marker,
                                                             EnginePackageFlags packages);

// An automatic request gives the derived automatic profile (the saved file is not read); a
// manual one the first selectable profile of its engine that did not fail, else the first.
std::optional<GraphicsBootProfile> evaluate_renderer_selection(const GraphicsSetupMarker& marker,
                                                               const GraphicsRendererRequest& request,
                                                               EnginePackageFlags packages);

// The first qualified one-sample attempt of the profile the engine number resolves to.
const GraphicsCalibrationAttemptRecord* manual_engine_report(
    const GraphicsSetupMarker& marker, std::span<const GraphicsCalibrationAttemptRecord> attempts,
    uint8_t engine_number);

}  // namespace norva::launcher
