/*
 * Decides whether an installed build's graphics contract lets the launch go on, and notes the
 * findings for diagnostics. The package is probed first, then its engine packages are turned into
 * a list of backend names, and both go into the startup context before the verdict is reached.
 * Only a compatible or a legacy classification passes. Any other one is recorded as a boot event
 * and returned as an error carrying the same classification.
 */
#include "launcher/src/graphics/preparation/graphics_boot_contract.h"

#include <string>
#include <vector>

#include "base/files/safe_path.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/calibration/package_graphics_contract.h"

namespace norva::launcher {
namespace {

// The client never starts for a refused package, so the event is its only trace.
void record_refused_contract(const std::string& classification, std::string_view build_id) {
  json::Object failure;
  failure.push_back("stage", "startup-supervision");
  failure.push_back("reason", "graphics-contract-" + classification);
  json::Object data;
  data.push_back("outcome", "not-started");
  data.push_back("failure", std::move(failure));
  diagnostics::record_launcher_event("boot", std::move(data), build_id);
}

}  // namespace

base::Result<void> check_graphics_boot_contract(const std::filesystem::path& app_root, const InstalledBuild& build) {
  // Starts out as invalid with no version, so a relative directory that fails the path check is
  // refused without its contract being probed.
  PackageGraphicsContract contract{std::string(kContractInvalid), std::nullopt};
  if (base::is_safe_relative_path(build.relativeDir)) {
    contract = probe_package_graphics_contract(base::join_relative(app_root, build.relativeDir),
                                               kLauncherCalibrationVersion);
  }
  const bool angle = angle_package_complete(app_root, build.relativeDir);
  const bool native = native_d3d11_package_complete(app_root, build.relativeDir);
  const bool skia = skia_package_complete(app_root, build.relativeDir);
  std::vector<std::string> backends;
  for (GraphicsBackend backend : boot_backend_order(angle, native, skia)) backends.emplace_back(backend_name(backend));
  // This must stay ahead of the verdict: the refusal event carries the startup context beside its
  // data, so a later update would miss it.
  diagnostics::update_startup_context([&](diagnostics::StartupContext& context) {
    context.packageContract = contract.classification;
    context.packageCalibrationVersion = contract.version;
    context.availableBackends = backends;
  });

  if (contract.classification == kContractCompatible || contract.classification == kContractLegacy) return {};
  record_refused_contract(contract.classification, build.buildId);
  return base::fail("[NRV-START-001] contrato de inicializacao grafica " + contract.classification +
                    "; cliente nao iniciado");
}

}  // namespace norva::launcher
