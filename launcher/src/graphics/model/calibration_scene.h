// One scene of the client's calibration report: the timings the launcher compares.
#pragma once

#include <string>

namespace norva::launcher {

struct GraphicsCalibrationSceneReport {
  std::string name;
  double averageFrameMs = 0;
  double p95FrameMs = 0;
  double averagePresentIntervalMs = 0;
  double p95PresentIntervalMs = 0;
};

}  // namespace norva::launcher
