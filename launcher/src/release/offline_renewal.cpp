#include "launcher/src/release/offline_renewal.h"

namespace norva::launcher {

void renew_offline_authorization(platform::File lock, const std::filesystem::path&, const LauncherState&,
                                 const LauncherHttpClients&, const TrustedReleaseKeys&) {
  (void)lock;
}

}  // namespace norva::launcher
