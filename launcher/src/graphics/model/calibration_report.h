// The client's report of one calibration run, with its environment and
// measurement capabilities, and its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/calibration_scene.h"

namespace norva::launcher {

inline constexpr std::string_view kFailureDeviceOrRenderer = "device-or-renderer";
inline constexpr std::string_view kFailureIncomplete = "incomplete";

// Every key optional: a missing key reads as zero or false (null is refused).
struct GraphicsCalibrationEnvironment {
  uint32_t samples = 0;
  uint32_t contaminatedSamples = 0;
  uint32_t cpuBusySamples = 0;
  uint32_t memoryPressureSamples = 0;
  bool foregroundChanged = false;
  bool recentInputObserved = false;
  bool onBatteryObserved = false;
  bool powerSaverObserved = false;
  double averageSystemCpuPercent = 0.0;
  double maxSystemCpuPercent = 0.0;
  double maxMemoryLoadPercent = 0.0;
  uint64_t minAvailableMemoryBytes = 0;
  friend bool operator==(const GraphicsCalibrationEnvironment&, const GraphicsCalibrationEnvironment&) = default;
};

// Every key optional: a missing key reads as false (null is refused).
struct GraphicsCalibrationCapabilities {
  bool gpuTimestamps = false;
  bool processMemory = false;
  bool systemCpu = false;
  bool systemMemory = false;
  bool powerState = false;
  bool foregroundStability = false;
  bool recentInput = false;
  bool inputLatency = false;
  bool videoMemoryBudget = false;
  bool renderPathIntegrity = false;
  friend bool operator==(const GraphicsCalibrationCapabilities&, const GraphicsCalibrationCapabilities&) = default;
};

// 72 keys; `success` reads as false when missing, null only for the optionals.
struct GraphicsCalibrationReport {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string backend;
  uint32_t sampleCount = 0;
  bool success = false;
  std::optional<std::string> failureDetail;
  std::optional<std::string> failureCategory;
  bool hardwareAdapter = false;
  std::string adapterLabel;
  std::string adapterDetails;
  std::string adapterSelector;
  std::string adapterKind;
  uint32_t presentedFrames = 0;
  uint64_t elapsedMs = 0;
  double averageFrameMs = 0;
  double p95FrameMs = 0;
  double p99FrameMs = 0;
  double averagePresentIntervalMs = 0;
  double p95PresentIntervalMs = 0;
  double p99PresentIntervalMs = 0;
  double presentIntervalStddevMs = 0;
  uint32_t hitchFrames = 0;
  uint32_t workloadSuiteVersion = 0;
  GraphicsCalibrationCapabilities measurementCapabilities;
  double confidence = 0;
  uint32_t cleanBlocks = 0;
  uint32_t contaminatedBlocks = 0;
  uint32_t retriedBlocks = 0;
  double maxFrameMs = 0;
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
  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  double scaleFactor = 0;
  uint32_t refreshMilliHz = 0;
  std::optional<double> inputToPresentAverageMs;
  std::optional<double> inputToPresentP95Ms;
  std::optional<double> inputToPresentP99Ms;
  std::optional<uint32_t> maxFramesInFlight;
  std::optional<uint64_t> dedicatedVideoMemoryBytes;
  std::optional<uint64_t> sharedSystemMemoryBytes;
  std::optional<uint64_t> localBudgetBytes;
  std::optional<uint64_t> localUsagePeakBytes;
  uint64_t coldStartMs = 0;
  uint64_t firstFrameMs = 0;
  std::optional<uint32_t> unsupportedFeatures;
  std::optional<uint32_t> omittedSceneElements;
  bool renderPathIntegrityPassed = false;
  uint32_t resizeTransitions = 0;
  uint32_t transitionFailures = 0;
  double resizeTransitionMaxMs = 0;
  double sceneTransitionMaxMs = 0;
  GraphicsCalibrationEnvironment environment;
  std::vector<GraphicsCalibrationSceneReport> scenes;
  friend bool operator==(const GraphicsCalibrationReport&, const GraphicsCalibrationReport&) = default;
};

// Reads a report in object or array form, strictly and without range checks.
// The record's field tables are instantiated only behind these two calls.
// The whole text: one report value, then only blanks.
base::Result<GraphicsCalibrationReport> parse_calibration_report(std::string_view text);
// The same for a value parsed already (a report inside another record).
base::Result<GraphicsCalibrationReport> calibration_report_from_value(const json::Value& value);

#ifdef NORVA_TESTING
// The object form as a worker writes it, for tests that stand in for the worker.
std::string calibration_report_to_json(const GraphicsCalibrationReport& report);
#endif

}  // namespace norva::launcher

namespace norva::json {

// Lets records that carry a report (calibration attempts) read it through the
// one instantiation above. The launcher never writes a report.
template <>
struct JsonTraits<launcher::GraphicsCalibrationReport> {
  static Result<launcher::GraphicsCalibrationReport> read(const Value& value) {
    return launcher::calibration_report_from_value(value);
  }
};

}  // namespace norva::json
