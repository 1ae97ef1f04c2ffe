// Renewing the cached signed decision after a confirmed boot.
#pragma once

#include <filesystem>
#include <functional>

#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"
#include "launcher/src/state/launcher_state.h"
#include "platform/file.h"

namespace norva::launcher {

inline constexpr std::string_view kRenewalPostponed =
    "renovacao da autorizacao offline adiada; abertura confirmada preservada\n";

// Takes over the open, locked launcher.lock and closes it before returning. Every failure only
// postpones the renewal (one line on standard error); the caller's run stays a success.
void renew_offline_authorization(platform::File lock, const std::filesystem::path& state_dir,
                                 const LauncherState& state, const LauncherHttpClients& clients,
                                 const TrustedReleaseKeys& keys);

#ifdef NORVA_TESTING
namespace testing {
// Runs while the renewal has given up launcher.lock, after the fresh decision arrived: what another
// launcher could do in that time. Empty: nothing.
void set_renewal_unlocked_hook(std::function<void()> hook);
}  // namespace testing
#endif

}  // namespace norva::launcher
