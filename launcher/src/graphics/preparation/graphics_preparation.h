// Graphics preparation before each start of the game client: the runtime copy and the graphics
// contract, the client's requests, the adapter refresh, and the profile the boot uses.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/time/clock.h"
#include "launcher/src/boot/graphics_boot_profile.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/preparation/adapter_refresh.h"
#include "launcher/src/graphics/preparation/client_request_step.h"
#include "launcher/src/state/launcher_state.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

struct GraphicsPreparation {
  // The package has no calibration contract: no profile, no window.
  struct Legacy {};
  struct Failed {
    base::Error error;
  };
  struct Ready {
    GraphicsBootProfile profile;
    std::optional<shared::ProgressWindow> window;  // left open for the boot that follows
  };
  std::variant<Legacy, Failed, Ready> value;
};

// The error of a failed preparation, else none.
inline base::Error* preparation_failure(GraphicsPreparation& preparation) {
  auto* failed = std::get_if<GraphicsPreparation::Failed>(&preparation.value);
  return failed ? &failed->error : nullptr;
}

// Where `prepare_graphics_for_launch` calls out to requests, refresh and calibration, and the
// clock it reads its start instant from. The defaults are the real operations.
struct GraphicsPreparationSteps {
  std::function<base::Result<bool>(const std::filesystem::path& data_folder, std::string_view build_id)>
      consume_runtime_review;
  std::function<base::Result<RecalibrationRequestOutcome>(const std::filesystem::path& app_root,
                                                          const std::filesystem::path& data_folder,
                                                          const InstalledBuild& build, EnginePackageFlags packages)>
      consume_recalibration;
  std::function<std::optional<Key>(const std::filesystem::path& app_root, const std::filesystem::path& data_folder,
                                   const InstalledBuild& build)>
      probe_compatibility;
  std::function<base::Result<std::optional<GraphicsBootProfile>>(
      const std::filesystem::path& data_folder, std::string_view build_id, EnginePackageFlags packages)>
      consume_renderer_request;
  std::function<std::optional<GraphicsSetupMarker>(std::optional<GraphicsSetupMarker> marker,
                                                   std::string_view build_id)>
      marker_needing_adapter_refresh;
  std::function<base::Result<AdapterRefreshOutcome>(
      const std::filesystem::path& app_root, const std::filesystem::path& data_folder, const InstalledBuild& build,
      const GraphicsSetupMarker& marker, const shared::ProgressWindowState& progress, base::MonotonicTime deadline)>
      revalidate_adapters;
  std::function<base::Result<void>(const std::filesystem::path& data_folder, GraphicsSetupMarker& marker)>
      prepare_adapter_refresh;
  std::function<base::Result<GraphicsBootProfile>(const std::filesystem::path& data_folder, std::string_view build_id,
                                                  const GraphicsBootProfile& calibrated, const AdapterRefreshPlan& plan,
                                                  EnginePackageFlags packages)>
      apply_adapter_refresh;
  std::function<base::Result<GraphicsBootProfile>(const std::filesystem::path& app_root,
                                                  const std::filesystem::path& data_folder, const InstalledBuild& build,
                                                  shared::ProgressWindow& window, const CalibrationBudget& budget)>
      calibration_flow;
  std::function<base::Result<GraphicsBootProfile>(const std::filesystem::path& app_root,
                                                  const std::filesystem::path& data_folder, const InstalledBuild& build,
                                                  shared::ProgressWindow& window)>
      run_calibration;
  std::function<bool(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                     std::string_view build_id, EnginePackageFlags packages)>
      should_resume_deferred;
  std::function<base::MonotonicTime()> now;
};

const GraphicsPreparationSteps& default_graphics_preparation_steps();

// The caller hands the profile and the window to the boot and closes the window afterwards.
GraphicsPreparation prepare_graphics_for_launch(const std::filesystem::path& app_root,
                                                const std::filesystem::path& graphics_dir, const InstalledBuild& build);

#ifdef NORVA_TESTING
GraphicsPreparation prepare_graphics_for_launch(const std::filesystem::path& app_root,
                                                const std::filesystem::path& graphics_dir, const InstalledBuild& build,
                                                const GraphicsPreparationSteps& steps);
#endif

}  // namespace norva::launcher
