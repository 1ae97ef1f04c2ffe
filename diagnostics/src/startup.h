// The startup context of a client start: the record, its checks, the one
// process-wide copy and the step that copies it into event data.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/record.h"

namespace norva::diagnostics {

// The enumerated fields are free text here; only validate_startup_context
// restricts them.
struct StartupContext {
  uint8_t schemaVersion = 1;
  std::optional<std::string> launcherBuildId;
  std::optional<uint32_t> launcherCalibrationVersion;
  std::optional<uint32_t> packageCalibrationVersion;
  bool supervised = false;
  std::string launchKind = "unknown";
  std::string launcherMaintenance = "unknown";
  std::string packageContract = "unknown";
  std::optional<std::vector<std::string>> availableBackends;
  std::optional<std::string> requestedBackend;
  std::optional<bool> requestedSoftware;
  std::string selectionReason = "unknown";
  std::string softwareReason = "unknown";
  friend bool operator==(const StartupContext&, const StartupContext&) = default;
};
NORVA_RECORD(StartupContext, schemaVersion, launcherBuildId, launcherCalibrationVersion, packageCalibrationVersion,
             supervised, launchKind, launcherMaintenance, packageContract, availableBackends, requestedBackend,
             requestedSoftware, selectionReason, softwareReason);

// The shared vocabulary of graphics backends.
inline constexpr std::array<std::string_view, 10> kGraphicsBackendIds = {
    "dx12", "vulkan",         "gl",          "native-d3d11", "native-direct2d", "native-skia-gpu",
    "dx11", "dx11-efficient", "dx11-fl10_1", "dx11-fl10_0"};
bool is_graphics_backend_id(std::string_view text);

bool validate_startup_context(const StartupContext& context);
bool validate_available_backends(const std::vector<std::string>& backends);
StartupContext unknown_startup_context();

// Compact JSON, all 13 keys in declaration order, absent values as null.
void write_startup_context_json(const StartupContext& context, std::string& out);
// null gives no context; an object is read strictly as the record.
base::Result<std::optional<StartupContext>> read_optional_startup_context(const json::Value& value);

// A copy of the process-wide context; nothing before the first stored change
// or after a failed change left it broken.
std::optional<StartupContext> startup_context_snapshot();

// Applies `change` to a copy of the stored context (or of the unknown one) and
// stores the result only when it passes validation. The lock is held
// throughout, so `change` must not call back into this module.
void update_startup_context(const std::function<void(StartupContext&)>& change);

// The run flow's setters.
void seed_startup_context(bool repair);
void set_startup_maintenance_deferred();
void set_startup_maintenance_checked();
void set_startup_launch_first_install();
void set_startup_launch_update();
// Graphics selection's setters.
void set_startup_selection_saved_profile();
void set_startup_selection_calibration();
// "manual-selection" for exactly "manual", else "saved-profile".
void set_startup_selection_from_mode(std::string_view mode);
void set_startup_selection_recovery();
void set_startup_selection_manual();
// Before the previous build is booted: an unsupervised rollback with no request of its own.
void set_startup_launch_rollback();

// For "runtime-error" and "boot" events whose data is an object: the data with
// "startup" set to the context; otherwise the data unchanged.
json::Value attach_startup_context(std::string_view kind, json::Value data,
                                   const std::optional<StartupContext>& context);

#ifdef NORVA_TESTING
namespace test_hooks {
// Empties the process-wide context and clears a broken mark.
void reset_startup_context();
}  // namespace test_hooks
#endif

}  // namespace norva::diagnostics
