// The environments of the client's worker runs: measurement, discovery and the compatibility
// probe, each on a base that carries nothing of the launcher's own launch contract.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "launcher/src/boot/launch_environment.h"
#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

// The launcher's environment without any variable of the NORVA_, QUILLET_ and FERROSK_ families
// but NORVA_INSTALLATION_ID: a launcher restarted by the client would otherwise hand the client's
// boot contract (receipt, stage log) to every worker.
LaunchEnvironment worker_base_environment();

struct MeasurementWorkerRun {
  std::string_view buildId;
  std::filesystem::path reportPath;
  std::string_view selector;
  std::string_view kind;
  uint32_t sampleCount = 1;
  GraphicsBackend backend = kBackendDx12;
  bool gameplayRecovery = false;
};

LaunchEnvironment measurement_worker_environment(const MeasurementWorkerRun& run);
LaunchEnvironment discovery_worker_environment(std::string_view build_id, const std::filesystem::path& report_path,
                                               GraphicsBackend backend);
LaunchEnvironment probe_environment(std::string_view build_id, const std::filesystem::path& probe_path);

}  // namespace norva::launcher
