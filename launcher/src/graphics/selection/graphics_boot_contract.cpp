/*
 * Lets a boot go ahead when the installed package's graphics contract is classed as compatible or
 * legacy, and otherwise fails with the class named in the error. The class starts as invalid and
 * is replaced by the probe's answer after the build folder passes the relative path test, so a
 * folder that fails it is refused without being probed.
 */
#include "launcher/src/graphics/selection/graphics_boot_contract.h"

#include <string>

#include "base/safe_path.h"
#include "launcher/src/graphics/calibration/package_graphics_contract.h"

namespace norva::launcher {

base::Result<void> check_graphics_boot_contract(const std::filesystem::path& app_root, const InstalledBuild& build) {
  PackageGraphicsContract contract{std::string(kContractInvalid), std::nullopt};
  if (base::is_safe_relative_path(build.relativeDir)) {
    contract = probe_package_graphics_contract(base::join_relative(app_root, build.relativeDir),
                                               kLauncherCalibrationVersion);
  }
  if (contract.classification == kContractCompatible || contract.classification == kContractLegacy) return {};
  return base::fail("[NRV-START-001] contrato de inicializacao grafica " + contract.classification +
                    "; cliente nao iniciado");
}

}  // namespace norva::launcher
