/*
 * Turns the JSON text of a calibration report into a typed record. Text is parsed to a JSON value
 * first, and that value is then read in object or array form through the field tables below. A
 * report nested in another record enters at the second step, through the JsonTraits hook in the
 * header, so both routes apply the same rules.
 */
#include "launcher/src/graphics/model/calibration_report.h"

namespace norva::launcher {

// The field tables live in this file only: the 72-field record is slow to
// instantiate, and every reader of a report comes through here.
NORVA_RECORD(GraphicsCalibrationSceneReport, name, attempts, cleanBlocks, contaminatedBlocks, confidence,
             presentedFrames, elapsedMs, averageFrameMs, p95FrameMs, p99FrameMs, maxFrameMs, averagePresentIntervalMs,
             p95PresentIntervalMs, p99PresentIntervalMs, maxPresentIntervalMs, presentIntervalStddevMs, hitchFrames,
             skippedFrames, suboptimalFrames, deadlineMisses, cpuActiveAverageMs, cpuActiveP95Ms, cpuActiveP99Ms,
             cpuActiveMaxMs, uploadCpuAverageMs, textPrepareAverageMs, encodeSubmitAverageMs, acquireAverageMs,
             presentCpuAverageMs, rendererTotalAverageMs, gpuSamples, gpuAverageMs, gpuP95Ms, gpuP99Ms, gpuMaxMs,
             processWorkingSetObservedMaxBytes, processPrivateObservedMaxBytes);

// The order of names is part of the format, since the array form is read by position: `[3,1]` sets
// samples to 3 and contaminatedSamples to 1.
NORVA_RECORD(GraphicsCalibrationEnvironment, samples, contaminatedSamples, cpuBusySamples, memoryPressureSamples,
             foregroundChanged, recentInputObserved, onBatteryObserved, powerSaverObserved, averageSystemCpuPercent,
             maxSystemCpuPercent, maxMemoryLoadPercent, minAvailableMemoryBytes);
// This also lets an array stop early; the fields past its end keep their defaults. An array longer
// than the table is still refused.
NORVA_RECORD_ALL_DEFAULTED(GraphicsCalibrationEnvironment);

NORVA_RECORD(GraphicsCalibrationCapabilities, gpuTimestamps, processMemory, systemCpu, systemMemory, powerState,
             foregroundStability, recentInput, inputLatency, videoMemoryBudget, renderPathIntegrity);
NORVA_RECORD_ALL_DEFAULTED(GraphicsCalibrationCapabilities);

// Of the 72 fields, 16 are optionals and `success` has a default, which leaves 55 that a report
// must carry. A new field that is neither makes reports without it unreadable.
NORVA_RECORD(GraphicsCalibrationReport, schemaVersion, calibrationVersion, backend, sampleCount, success, failureDetail,
             failureCategory, hardwareAdapter, adapterLabel, adapterDetails, adapterSelector, adapterKind,
             presentedFrames, elapsedMs, averageFrameMs, p95FrameMs, p99FrameMs, averagePresentIntervalMs,
             p95PresentIntervalMs, p99PresentIntervalMs, presentIntervalStddevMs, hitchFrames, workloadSuiteVersion,
             measurementCapabilities, confidence, cleanBlocks, contaminatedBlocks, retriedBlocks, maxFrameMs,
             skippedFrames, suboptimalFrames, deadlineMisses, cpuActiveAverageMs, cpuActiveP95Ms, cpuActiveP99Ms,
             cpuActiveMaxMs, uploadCpuAverageMs, textPrepareAverageMs, encodeSubmitAverageMs, acquireAverageMs,
             presentCpuAverageMs, rendererTotalAverageMs, gpuSamples, gpuAverageMs, gpuP95Ms, gpuP99Ms, gpuMaxMs,
             processWorkingSetObservedMaxBytes, processPrivateObservedMaxBytes, targetWidth, targetHeight, scaleFactor,
             refreshMilliHz, inputToPresentAverageMs, inputToPresentP95Ms, inputToPresentP99Ms, maxFramesInFlight,
             dedicatedVideoMemoryBytes, sharedSystemMemoryBytes, localBudgetBytes, localUsagePeakBytes, coldStartMs,
             firstFrameMs, unsupportedFeatures, omittedSceneElements, renderPathIntegrityPassed, resizeTransitions,
             transitionFailures, resizeTransitionMaxMs, sceneTransitionMaxMs, environment, scenes);
// A missing `success` is a failed run; null is still refused.
NORVA_RECORD_DEFAULTED(GraphicsCalibrationReport, success);

// These counts stop the build when a name is added to or dropped from a table without a matching
// change here. They cannot see two names trading places; the "differ" fixtures of the reader's
// test look for that.
static_assert(json::detail::kFieldCount<GraphicsCalibrationReport> == 72);
static_assert(json::detail::kFieldCount<GraphicsCalibrationSceneReport> == 37);
static_assert(json::detail::kFieldCount<GraphicsCalibrationEnvironment> == 12);
static_assert(json::detail::kFieldCount<GraphicsCalibrationCapabilities> == 10);

// Chooses the form by the JSON type of the value. Reading through JsonTraits here would call this
// function again without end.
base::Result<GraphicsCalibrationReport> calibration_report_from_value(const json::Value& value) {
  // JsonTraits of the report is the hook declared in the header, so the
  // record forms are called here directly.
  if (const json::Object* object = value.if_object())
    return json::detail::read_object_form<GraphicsCalibrationReport>(value, *object);
  if (const json::Array* items = value.if_array())
    return json::detail::read_array_form<GraphicsCalibrationReport>(value, *items);
  // Null, numbers, strings and booleans end here. `{}` and `[]` do not: they are refused by their
  // own form's reader, for lack of required fields.
  return std::unexpected(json::invalid_type(value, json::detail::struct_text<GraphicsCalibrationReport>()));
}

// Syntax errors and shape errors come back through the same result. The record's strings own their
// text, so the report does not depend on the parsed value, which is gone on return.
base::Result<GraphicsCalibrationReport> parse_calibration_report(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return calibration_report_from_value(*value);
}

#ifdef NORVA_TESTING
std::string calibration_report_to_json(const GraphicsCalibrationReport& report) {
  std::string out = "{";
  // The JsonTraits hook of the report has only a read, so the fields are written directly, by the
  // indexes 0 to 71 of the table. The braces are added here.
  json::detail::write_fields(out, report,
                             std::make_index_sequence<json::detail::kFieldCount<GraphicsCalibrationReport>>{});
  return out + "}";
}
#endif

}  // namespace norva::launcher
