// Keeping the launcher itself current through the release control plane.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"

namespace norva::launcher {

struct LauncherUpdate {
  std::string buildId;                    // the new launcher's build id, from the signed artifact
  std::filesystem::path executablePath;  // the running executable's path, which now holds the new launcher
};

// Nothing when no update applies; the update when the executable was replaced.
base::Result<std::optional<LauncherUpdate>> self_update_launcher(const LauncherHttpClients& clients,
                                                                 const TrustedReleaseKeys& keys,
                                                                 std::string_view installation_id,
                                                                 const std::filesystem::path& launcher_root);

// The same, reporting its outcome on standard error only; never fails.
void try_self_update_launcher(const LauncherHttpClients& clients, const TrustedReleaseKeys& keys,
                              std::string_view installation_id, const std::filesystem::path& launcher_root);

}  // namespace norva::launcher
