// The discovery pass of a calibration and the order in which its candidates are measured:
// which backends are asked first, the engine package gates, re-attaching the functional profile
// to its adapter after a restart, and the daily rotation of the candidate list.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/orderings.h"

namespace norva::launcher {

inline constexpr std::array<GraphicsBackend, kBackendCount> kDiscoveryBaseOrder = {
    kBackendDx12, kBackendNativeD3d11, kBackendNativeDirect2d, kBackendNativeSkiaGpu, kBackendVulkan,
    kBackendGl,   kBackendDx11,        kBackendDx11Efficient,  kBackendDx11Fl10_1,    kBackendDx11Fl10_0};

inline constexpr std::string_view kOutcomePackageUnavailable = "package-unavailable";
inline constexpr std::string_view kAnglePackageFilesMissing = "required-angle-package-files-missing";
inline constexpr std::string_view kNativeD3d11PackageFilesMissing = "required-native-d3d11-package-files-missing";
inline constexpr std::string_view kSkiaGpuPackageFilesMissing = "required-skia-gpu-package-files-missing";

// The base order, the functional profile's backend moved first, then the preferred engine's.
std::vector<GraphicsBackend> discovery_backend_order(const std::optional<GraphicsFunctionalProfile>& functional,
                                                     std::optional<uint8_t> preferred_engine);

// One package check or discovery run per backend, the journal written after each; stops at the
// cancel flag or the start limit (the calibration is then interrupted). Only journal writes fail.
base::Result<void> run_discovery_pass(CalibrationSession& session, std::span<const GraphicsBackend> order);

// The functional profile re-attached to its rediscovered adapter, kept as it is, or dropped.
std::optional<GraphicsFunctionalProfile> rebind_functional_profile(
    const std::filesystem::path& data_folder, const GraphicsFunctionalProfile& profile,
    std::span<const GraphicsAdapterDiscoveryRecord> discoveries,
    std::span<const GraphicsCalibrationCandidate> candidates);

// floor(unix ms / one day) + run sequence, saturating; the run sequence alone before 1970.
uint64_t candidate_rotation_seed(uint64_t now_unix_ms, uint64_t run_sequence);

// Rank and selector, the daily rotation (reversed on odd seeds), the functional profile's
// hardware candidate first, then the preferred engine's candidates first.
void order_calibration_candidates(std::vector<GraphicsCalibrationCandidate>& candidates, std::string_view build_id,
                                  uint64_t seed, const std::optional<GraphicsFunctionalProfile>& functional,
                                  std::optional<uint8_t> preferred_engine);

}  // namespace norva::launcher
