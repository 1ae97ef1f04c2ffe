/*
 * Builds the environments for the three kinds of worker launch: measurement, discovery and probe.
 * Each starts from the inherited environment stripped of the contract families, so settings left
 * over from the parent process do not leak into a run. The function for each kind then sets its
 * own variables on that base.
 */
#include "launcher/src/graphics/calibration/worker_environment.h"

#include <array>
#include <string>

#include "launcher/src/boot/boot_backend_environment.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

constexpr std::array<std::string_view, 3> kContractFamilies = {"NORVA_", "QUILLET_", "FERROSK_"};
constexpr std::string_view kInstallationId = "NORVA_INSTALLATION_ID";

}  // namespace

LaunchEnvironment worker_base_environment() {
  LaunchEnvironment env = LaunchEnvironment::inherited();
  // Has to be read before the families go, because its own name starts with NORVA_ and would go
  // with them. If the parent had none, it stays unset.
  const auto installation = env.value(kInstallationId);
  for (std::string_view family : kContractFamilies) env.remove_family(family);
  if (installation) env.set(kInstallationId, *installation);
  return env;
}

LaunchEnvironment measurement_worker_environment(const MeasurementWorkerRun& run) {
  LaunchEnvironment env = worker_base_environment();
  env.set("NORVA_CLIENT_BUILD_ID", run.buildId);
  env.set("NORVA_GRAPHICS_CALIBRATION_WORKER", "1");
  env.remove("NORVA_GRAPHICS_CALIBRATION_DISCOVERY");
  env.remove("NORVA_GRAPHICS_ADAPTER_BINDING");
  env.set("NORVA_GRAPHICS_CALIBRATION_REPORT", platform::path_to_utf8(run.reportPath));
  env.set("NORVA_GRAPHICS_ADAPTER_SELECTOR", run.selector);
  env.set("NORVA_GRAPHICS_ADAPTER_KIND", run.kind);
  env.set("NORVA_GRAPHICS_CALIBRATION_AA_SAMPLES", std::to_string(run.sampleCount));
  set_boot_backend_environment(env, run.backend);
  env.remove("NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY");
  // The variable is present with "1" or absent; it is never set to "0".
  if (run.gameplayRecovery) env.set("NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY", "1");
  return env;
}

LaunchEnvironment discovery_worker_environment(std::string_view build_id, const std::filesystem::path& report_path,
                                               GraphicsBackend backend) {
  // Unlike a measurement, discovery names no adapter and no sample count. It asks for adapter
  // binding instead.
  LaunchEnvironment env = worker_base_environment();
  env.set("NORVA_CLIENT_BUILD_ID", build_id);
  env.set("NORVA_GRAPHICS_CALIBRATION_WORKER", "1");
  env.set("NORVA_GRAPHICS_CALIBRATION_DISCOVERY", "1");
  env.set("NORVA_GRAPHICS_ADAPTER_BINDING", "1");
  env.set("NORVA_GRAPHICS_CALIBRATION_REPORT", platform::path_to_utf8(report_path));
  env.remove("NORVA_GRAPHICS_ADAPTER_SELECTOR");
  env.remove("NORVA_GRAPHICS_ADAPTER_KIND");
  env.remove("NORVA_GRAPHICS_CALIBRATION_AA_SAMPLES");
  set_boot_backend_environment(env, backend);
  return env;
}

LaunchEnvironment probe_environment(std::string_view build_id, const std::filesystem::path& probe_path) {
  LaunchEnvironment env = worker_base_environment();
  const std::string path = platform::path_to_utf8(probe_path);
  // The probe gets one path under two names: this one and the calibration report variable below.
  env.set("NORVA_GRAPHICS_COMPATIBILITY_REPORT", path);
  env.set("NORVA_GRAPHICS_CALIBRATION_WORKER", "1");
  env.set("NORVA_GRAPHICS_CALIBRATION_DISCOVERY", "1");
  env.set("NORVA_GRAPHICS_CALIBRATION_REPORT", path);
  env.set("NORVA_CLIENT_BUILD_ID", build_id);
  env.remove("NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY");
  // The backend is fixed to dx12 and written straight into both variables, so the caller has no
  // choice of backend here.
  env.set("NORVA_GRAPHICS_BOOT_BACKEND", "dx12");
  env.set("QUILLET_WGPU_BACKEND", "dx12");
  env.remove("NORVA_ANGLE_FEATURE_LEVEL");
  env.remove("NORVA_ANGLE_COLOR_MODE");
  env.remove("NORVA_D3D11_PRIMITIVES");
  return env;
}

}  // namespace norva::launcher
