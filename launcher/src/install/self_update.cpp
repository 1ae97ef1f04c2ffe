#include "launcher/src/install/self_update.h"

namespace norva::launcher {

base::Result<std::optional<LauncherUpdate>> self_update_launcher(const LauncherHttpClients&,
                                                                 const TrustedReleaseKeys&, std::string_view,
                                                                 const std::filesystem::path&) {
  return std::optional<LauncherUpdate>();
}

void try_self_update_launcher(const LauncherHttpClients&, const TrustedReleaseKeys&, std::string_view,
                              const std::filesystem::path&) {}

}  // namespace norva::launcher
