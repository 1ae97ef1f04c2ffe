// One measurement run: the client as a worker measuring one backend on one adapter at one
// antialiasing level, supervised until it reports, ends, runs out of time or is cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/records/calibration_report_file.h"
#include "launcher/src/state/launcher_state.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

inline constexpr std::string_view kGameplayRecoveryNeedsAa1 = "gameplay recovery requires AA1";
inline constexpr std::string_view kMeasurementStartFailed = "nao foi possivel iniciar a prova grafica ";
inline constexpr std::chrono::milliseconds kGameplayRecoveryCap{12'000};

struct MeasurementRunResult {
  std::string outcome;
  // The checked report (kind `report`), or the kind of failure found (`no_report` for absent).
  ReportReading report;
  // The worker outlived its kill and was let go; no further worker should start.
  bool abandoned = false;
};

struct MeasurementRunRequest {
  GraphicsBackend backend = kBackendDx12;
  const GraphicsAdapterCandidate* adapter = nullptr;  // selector and kind are used
  uint32_t sampleCount = 1;
  base::MonotonicTime hardDeadline{};
  std::chrono::milliseconds runDuration{35'000};
  bool gameplayRecovery = false;
};

// Errors only for the launcher's own preparation and start; every behaviour of the worker is an
// outcome word.
base::Result<MeasurementRunResult> run_measurement_worker(const std::filesystem::path& application_root,
                                                          const std::filesystem::path& data_folder,
                                                          const InstalledBuild& build,
                                                          const shared::ProgressWindowState& progress,
                                                          const MeasurementRunRequest& request);

}  // namespace norva::launcher
