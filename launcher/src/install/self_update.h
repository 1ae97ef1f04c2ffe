// Keeping the launcher itself current through the release control plane.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/http.h"
#include "launcher/src/release/decision.h"
#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"

namespace norva::launcher {

struct LauncherUpdate {
  std::string buildId;                    // the new launcher's build id, from the signed artifact
  std::filesystem::path executablePath;  // the running executable's path, which now holds the new launcher
};

// The launcher's package version as the control plane knows it (its user agent's too).
inline constexpr const char* kLauncherPackageVersion = "0.1.0";

// Nothing when no update applies; the update when the executable was replaced.
base::Result<std::optional<LauncherUpdate>> self_update_launcher(const LauncherHttpClients& clients,
                                                                 const TrustedReleaseKeys& keys,
                                                                 std::string_view installation_id,
                                                                 const std::filesystem::path& launcher_root);

// The same, reporting its outcome on standard error only; never fails.
void try_self_update_launcher(const LauncherHttpClients& clients, const TrustedReleaseKeys& keys,
                              std::string_view installation_id, const std::filesystem::path& launcher_root);

// Downloads and unpacks the launcher artifact under `area` and returns the path of its checked
// executable. On failure neither the package file nor the staging folder stays behind.
base::Result<std::filesystem::path> stage_launcher_update(const http::Client& client,
                                                          const std::filesystem::path& area,
                                                          const UpdateArtifact& artifact);

#ifdef NORVA_TESTING
namespace testing {
// The executable that the swap replaces (nullopt: the running program's own).
void set_running_executable(std::optional<std::filesystem::path> path);
// The candidate's self-check deadline (nullopt: the real one).
void set_selfcheck_deadline(std::optional<std::chrono::milliseconds> deadline);
}  // namespace testing
#endif

}  // namespace norva::launcher
