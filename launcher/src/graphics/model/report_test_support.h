// A calibration report that keeps the contract, meets the frame limits and
// qualifies, for the tests to break one value at a time.
#pragma once

#include <string>

#include "launcher/src/graphics/model/calibration_report.h"

namespace norva::launcher::test {

// Each group of times rises from average through p95 and p99 to max: frames 16, 20, 25, 40,
// present intervals 16.6, 20, 30, 45, CPU-active times 5, 6, 7, 8. A test that raises one value
// past its neighbour breaks that order too.
inline GraphicsCalibrationSceneReport good_scene(std::string name) {
  GraphicsCalibrationSceneReport s;
  s.name = std::move(name);
  s.attempts = 3;
  s.cleanBlocks = 3;
  s.confidence = 0.9;
  s.presentedFrames = 200;
  s.elapsedMs = 10000;
  s.averageFrameMs = 16;
  s.p95FrameMs = 20;
  s.p99FrameMs = 25;
  s.maxFrameMs = 40;
  s.averagePresentIntervalMs = 16.6;
  s.p95PresentIntervalMs = 20;
  s.p99PresentIntervalMs = 30;
  s.maxPresentIntervalMs = 45;
  s.presentIntervalStddevMs = 2;
  s.hitchFrames = 1;
  s.cpuActiveAverageMs = 5;
  s.cpuActiveP95Ms = 6;
  s.cpuActiveP99Ms = 7;
  s.cpuActiveMaxMs = 8;
  s.rendererTotalAverageMs = 4;
  return s;
}

// The totals agree with the three scenes added at the end: 3 x 200 presented frames give 600, 3 x
// 10000 ms give 30000, 3 x 1 hitch gives 3 and 3 x 3 clean blocks give 9. Averages and percentiles
// repeat those of one scene, as the scenes differ only in name. A change to good_scene needs the
// matching change here.
inline GraphicsCalibrationReport qualified_report() {
  GraphicsCalibrationReport r;
  r.schemaVersion = 2;
  r.calibrationVersion = 11;
  r.backend = "dx12";
  r.sampleCount = 1;
  r.success = true;
  r.hardwareAdapter = true;
  r.adapterLabel = "Adapter";
  r.adapterDetails = "vendor 10de device 2484";
  r.adapterSelector = "dxgi-luid-0000000000001234";
  r.adapterKind = "discrete";
  r.presentedFrames = 600;
  r.elapsedMs = 30000;
  r.averageFrameMs = 16;
  r.p95FrameMs = 20;
  r.p99FrameMs = 25;
  r.averagePresentIntervalMs = 16.6;
  r.p95PresentIntervalMs = 20;
  r.p99PresentIntervalMs = 30;
  r.presentIntervalStddevMs = 2;
  r.hitchFrames = 3;
  r.workloadSuiteVersion = 3;
  r.confidence = 0.9;
  r.cleanBlocks = 9;
  r.maxFrameMs = 40;
  r.cpuActiveAverageMs = 5;
  r.cpuActiveP95Ms = 6;
  r.cpuActiveP99Ms = 7;
  r.cpuActiveMaxMs = 8;
  r.rendererTotalAverageMs = 4;
  r.targetWidth = 1920;
  r.targetHeight = 1080;
  r.scaleFactor = 1.25;
  r.refreshMilliHz = 60000;
  r.renderPathIntegrityPassed = true;
  r.resizeTransitions = 2;
  r.resizeTransitionMaxMs = 50;
  r.sceneTransitionMaxMs = 60;
  r.environment.samples = 10;
  r.environment.averageSystemCpuPercent = 20;
  r.environment.maxSystemCpuPercent = 40;
  r.environment.maxMemoryLoadPercent = 50;
  r.scenes = {good_scene("gameplay"), good_scene("hubUi"), good_scene("churnTransition")};
  return r;
}

// The same run reported as failed by the client.
inline GraphicsCalibrationReport failed_report() {
  // Starting from the qualified values leaves success and the failure detail as the only
  // differences.
  auto r = qualified_report();
  r.success = false;
  r.failureDetail = "device lost";
  return r;
}

}  // namespace norva::launcher::test
