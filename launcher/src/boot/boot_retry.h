// The next attempt of a boot after a graphics failure: lower antialiasing, one more feature off,
// the conservative hardware profile, another measured route, the Windows software renderer, or
// nothing left to try.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/src/boot/boot_graphics.h"
#include "launcher/src/boot/boot_state.h"

namespace norva::launcher {

// No adapter, every feature off, 1 sample, software; "native-direct2d" when that package is there.
GraphicsBootProfile software_profile(bool native_complete);

bool is_baseline_stage(std::string_view stage);

// "NRV-GFX-101", "NRV-GFX-102", "NRV-GFX-103" or "NRV-GFX-105".
std::string_view feature_failure_code(GraphicsFeature feature);

// 7 per qualified profile of this build's setup marker (at least one), else per backend of the
// package's boot order; plus 2.
uint64_t attempt_budget(const std::optional<BootSetupMarker>& marker, std::string_view build_id, bool angle_complete,
                        bool native_complete, bool skia_complete);

// Just before a launch: the setup marker of this build is an unconfirmed "inconclusive" selection
// whose entry for the current hardware route at 1x was never measured.
bool inconclusive_baseline(const BootState& boot);

struct RetryInput {
  std::optional<GraphicsBootProfile> aaPlan;
  std::string stage;  // of the attempt's last stage record
  std::string code;   // the attempt's diagnostic code
  GraphicsBackend attemptBackend = kBackendDx12;
  bool attemptSoftware = false;
  bool inconclusiveBaseline = false;
};

enum class RetryDecision : uint8_t { next_attempt, give_up };

// Changes the boot's profile, mode and feature sets for the next attempt and announces it.
RetryDecision plan_retry(BootState& boot, const RetryInput& input);

}  // namespace norva::launcher
