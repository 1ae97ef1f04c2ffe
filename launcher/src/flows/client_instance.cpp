/*
 * Tells whether a client runs by briefly trying to take its per-profile lock file, and builds a
 * bounded wait for its exit on that same probe.
 */
#include "launcher/src/flows/client_instance.h"

#include <thread>

#include "base/time/clock.h"
#include "platform/file.h"
#include "shared/src/application_folders.h"

namespace norva::launcher {

bool is_client_instance_running(const std::string& profile) {
  auto folders = shared::resolve_ambervoltic_app_dirs("", "Quillet", "Quillet Native");
  if (!folders) return false;
  auto file = platform::File::open(folders->config / ("instance." + profile + ".lock"),
                                   {.access = platform::FileAccess::read_write,
                                    .creation = platform::Creation::open_always});
  if (!file) return false;
  // A failed attempt counts as a running client; a lock gained is released at once.
  if (!file->try_lock_exclusive()) return true;
  (void)file->unlock();
  return false;
}

base::Result<void> wait_for_client_exit(const std::string& profile, std::chrono::milliseconds timeout) {
  const auto deadline = base::monotonic_now() + timeout;
  while (is_client_instance_running(profile) && base::monotonic_now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Probed again since the loop also ends at the deadline; a lock freed by then is success.
  if (is_client_instance_running(profile))
    return base::fail("o cliente anterior nao encerrou a tempo de aplicar o motor grafico");
  return {};
}

}  // namespace norva::launcher
