// One measured scene of the client's calibration report, and the scene names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norva::launcher {

inline constexpr std::string_view kSceneGameplay = "gameplay";
inline constexpr std::string_view kSceneHubUi = "hubUi";
inline constexpr std::string_view kSceneChurnTransition = "churnTransition";
// The three scenes a successful report measures, in the order the checks name them.
inline constexpr std::array<std::string_view, 3> kRequiredSceneNames = {kSceneGameplay, kSceneHubUi,
                                                                        kSceneChurnTransition};

// Read by calibration_report.h's reader; no range is checked on reading.
struct GraphicsCalibrationSceneReport {
  std::string name;
  uint32_t attempts = 0;
  uint32_t cleanBlocks = 0;
  uint32_t contaminatedBlocks = 0;
  double confidence = 0;
  uint32_t presentedFrames = 0;
  uint64_t elapsedMs = 0;
  double averageFrameMs = 0;
  double p95FrameMs = 0;
  double p99FrameMs = 0;
  double maxFrameMs = 0;
  double averagePresentIntervalMs = 0;
  double p95PresentIntervalMs = 0;
  double p99PresentIntervalMs = 0;
  double maxPresentIntervalMs = 0;
  double presentIntervalStddevMs = 0;
  uint32_t hitchFrames = 0;
  uint32_t skippedFrames = 0;
  uint32_t suboptimalFrames = 0;
  uint32_t deadlineMisses = 0;
  double cpuActiveAverageMs = 0;
  double cpuActiveP95Ms = 0;
  double cpuActiveP99Ms = 0;
  double cpuActiveMaxMs = 0;
  double uploadCpuAverageMs = 0;
  double textPrepareAverageMs = 0;
  double encodeSubmitAverageMs = 0;
  double acquireAverageMs = 0;
  double presentCpuAverageMs = 0;
  double rendererTotalAverageMs = 0;
  uint32_t gpuSamples = 0;
  std::optional<double> gpuAverageMs;
  std::optional<double> gpuP95Ms;
  std::optional<double> gpuP99Ms;
  std::optional<double> gpuMaxMs;
  uint64_t processWorkingSetObservedMaxBytes = 0;
  uint64_t processPrivateObservedMaxBytes = 0;
  friend bool operator==(const GraphicsCalibrationSceneReport&, const GraphicsCalibrationSceneReport&) = default;
};

// The first scene named exactly "gameplay", or null.
const GraphicsCalibrationSceneReport* find_gameplay_scene(std::span<const GraphicsCalibrationSceneReport> scenes);

}  // namespace norva::launcher
