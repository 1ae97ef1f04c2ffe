// One start of the game client for one boot attempt, with its launch contract.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/src/boot/launch_environment.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/state/launcher_state.h"
#include "platform/process.h"

namespace norva::launcher {

inline constexpr std::string_view kClientStartErrorContext = "nao foi possivel iniciar o cliente Tovrel";
inline constexpr std::string_view kHardwareProfileWithoutSelector = "perfil de hardware sem identidade de GPU valida";
inline constexpr std::string_view kHardwareProfileWithoutKind = "perfil de hardware sem classe de GPU valida";

enum class GraphicsBootMode : uint8_t { normal = 0, compatibility = 1, recovery = 2 };
std::string_view boot_mode_name(GraphicsBootMode mode);

enum class BootAttemptOutcomeKind : uint8_t { confirmed, deferred, unexpected_exit, timeout, supervision_error };

struct BootAttemptOutcome {
  BootAttemptOutcomeKind kind = BootAttemptOutcomeKind::confirmed;
  std::optional<int32_t> exitCode;  // only for unexpected_exit
};
std::string_view outcome_name(BootAttemptOutcomeKind kind);

struct BootAttemptFailure {
  std::string stage;
  std::string disabled;  // comma-joined feature names, possibly empty
  BootAttemptOutcome outcome;
  std::string code;
  uint64_t attempt = 0;
  bool software = false;
  GraphicsBootMode mode = GraphicsBootMode::normal;
  GraphicsBackend backend = kBackendDx12;
};

struct LaunchedClient {
  platform::Process process;
  std::filesystem::path receiptPath;
  std::filesystem::path stageLogPath;
  std::string token;
  std::string buildId;
  bool software = false;
  GraphicsBackend backend = kBackendDx12;
};

struct ClientAttempt {
  std::string installationId;
  InstalledBuild build;
  std::string token;
  GraphicsBootMode mode = GraphicsBootMode::normal;
  GraphicsBackend backend = kBackendDx12;
  std::optional<std::string> adapterSelector;
  std::optional<std::string> adapterKind;
  std::set<GraphicsFeature> disabledFeatures;
  std::set<GraphicsFeature> noticeFeatures;
  bool software = false;
  uint32_t aaSamples = 1;
  uint64_t attempt = 1;
  std::vector<BootAttemptFailure> failures;  // earlier attempts of this boot, oldest first
  std::string calibrationSummary;
  bool hidden = false;
};

// The diagnostics folder the client is given (NORVA_DIAGNOSTICS_DIR); its panic receipt lies there.
std::filesystem::path client_diagnostics_directory(const std::filesystem::path& launcher_root);

// ASCII letters, digits, "-", "." and "_" kept, every other character "_"; at most 80.
std::string sanitize_summary_token(std::string_view text);

// The value of NORVA_GRAPHICS_BOOT_FAILURES: "none", or one entry per failure joined by ";".
std::string format_boot_failures(const std::vector<BootAttemptFailure>& failures);

// 1 to 160 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool valid_adapter_selector(std::string_view selector);

// The whole environment of the client for this attempt: the launcher's own, without any inherited
// variable of the contract's families, plus the contract.
base::Result<LaunchEnvironment> client_launch_environment(const std::filesystem::path& package_root,
                                                          const std::filesystem::path& launcher_root,
                                                          const ClientAttempt& attempt,
                                                          const std::filesystem::path& receipt_path,
                                                          const std::filesystem::path& stage_log_path);

// Records the attempt in the startup context, clears the receipt slot, writes the stage log's
// first line and starts the client. Never waits for it.
base::Result<LaunchedClient> spawn_client_attempt(const std::filesystem::path& package_root,
                                                  const std::filesystem::path& launcher_root,
                                                  const ClientAttempt& attempt);

}  // namespace norva::launcher
