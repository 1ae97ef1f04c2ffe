#include "platform/fault_injection.h"

#ifdef NORVA_TESTING

#include <atomic>
#include <memory>
#include <mutex>

namespace norva::platform::faults {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

FaultHook& installed_hook() {
  static FaultHook hook;
  return hook;
}

}  // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(hook_mutex());
  installed_hook() = std::move(hook);
}

FaultHook fail_nth(FaultPoint point, int nth, base::OsError error) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [point, nth, error = std::move(error), seen](FaultPoint at, const std::filesystem::path&) {
    if (at != point || ++*seen != nth) return std::optional<base::OsError>();
    return std::optional<base::OsError>(error);
  };
}

std::optional<base::Error> injected_fault(FaultPoint point, const std::filesystem::path& path) {
  FaultHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = installed_hook();
  }
  if (!hook) return std::nullopt;
  auto os = hook(point, path);
  if (!os) return std::nullopt;
  return base::Error::from_os(std::move(*os));
}

}  // namespace norva::platform::faults

#endif  // NORVA_TESTING
