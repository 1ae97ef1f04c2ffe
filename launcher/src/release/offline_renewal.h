// Renewing the cached signed decision after a confirmed boot.
#pragma once

#include <filesystem>

#include "launcher/src/core/launcher_state.h"
#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"
#include "platform/file.h"

namespace norva::launcher {

// Takes over the open, locked launcher.lock and closes it before returning. Every failure only
// postpones the renewal (one line on standard error); the caller's run stays a success.
void renew_offline_authorization(platform::File lock, const std::filesystem::path& state_dir,
                                 const LauncherState& state, const LauncherHttpClients& clients,
                                 const TrustedReleaseKeys& keys);

}  // namespace norva::launcher
