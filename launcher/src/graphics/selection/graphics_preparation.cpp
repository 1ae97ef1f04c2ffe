#include "launcher/src/graphics/selection/graphics_preparation.h"

#include "diagnostics/src/startup.h"
#include "launcher/src/graphics/selection/boot_backend_environment.h"
#include "launcher/src/graphics/selection/game_files.h"
#include "launcher/src/graphics/selection/graphics_boot_contract.h"

namespace norva::launcher {
namespace {

constexpr std::string_view kCalibratedPackagesUnsupported =
    "este launcher ainda nao prepara graficos para pacotes com calibracao v11";

}  // namespace

base::Result<GraphicsPreparation> prepare_graphics_for_launch(const std::filesystem::path& app_root,
                                                              const std::filesystem::path& /*graphics_dir*/,
                                                              const InstalledBuild& build) {
  if (auto prepared = prepare_game_files(app_root, build); !prepared) return std::unexpected(prepared.error());
  diagnostics::update_startup_context([](diagnostics::StartupContext& context) {
    context.selectionReason = "unknown";
    context.softwareReason = "unknown";
  });
  if (auto contract = check_graphics_boot_contract(app_root, build); !contract)
    return std::unexpected(contract.error());

  if (!package_declares_calibration_v11(app_root, build.relativeDir)) {
    diagnostics::update_startup_context(
        [](diagnostics::StartupContext& context) { context.selectionReason = "legacy-default"; });
    return GraphicsPreparation{};
  }
  // Choosing a profile for a package with the calibration contract needs the calibration engine,
  // which this launcher does not carry yet: refuse rather than boot it without one.
  return base::fail(std::string(kCalibratedPackagesUnsupported));
}

}  // namespace norva::launcher
