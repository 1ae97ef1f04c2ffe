/*
 * Lets tests make file-layer operations fail, or end the process, on purpose. An operation calls
 * injected_fault, which first counts toward a crash planned through an environment variable and
 * then puts the question to the one hook installed for the whole process. An OS error from the
 * hook is handed back as the failure to report; no value means no fault.
 */
#include "platform/fault_injection.h"

#ifdef NORVA_TESTING

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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

// A name's position is compared with the FaultPoint's numeric value, so both lists must keep the
// same order.
constexpr std::array<std::string_view, 10> kPointNames = {"write",  "flush",  "move",      "entry", "copy",
                                                          "remove", "create", "terminate", "wait",  "hold"};

struct CrashPlan {
  int point = -1;  // none
  int nth = 0;
};

// For example, "move:3" gives point 2 and nth 3; a missing colon, an unknown name or a count below
// 1 gives no plan.
CrashPlan read_crash_plan() {
  // getenv, not the platform's environment reader: this runs inside the file layer.
  const char* text = std::getenv(kCrashVariable);
  if (text == nullptr) return {};
  const std::string_view value(text);
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return {};
  for (size_t i = 0; i < kPointNames.size(); ++i) {
    if (value.substr(0, colon) != kPointNames[i]) continue;
    const int nth = std::atoi(std::string(value.substr(colon + 1)).c_str());
    if (nth > 0) return {static_cast<int>(i), nth};
  }
  return {};
}

void crash_if_planned(FaultPoint point, const std::filesystem::path& path) {
  static const CrashPlan plan = read_crash_plan();
  if (plan.point != static_cast<int>(point)) return;
  // Operations in a row on one path count once: a copy in thousands of pieces is one step.
  static std::mutex mutex;
  static std::filesystem::path last;
  static int seen = 0;
  std::lock_guard lock(mutex);
  // Only the path counted last is remembered: a, a, b, a counts as three.
  if (seen > 0 && path == last) return;
  last = path;
  if (++seen == plan.nth) std::_Exit(kCrashExitCode);
}

}  // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(hook_mutex());
  installed_hook() = std::move(hook);
}

FaultHook fail_nth(FaultPoint point, int nth, base::OsError error) {
  // Shared because injected_fault copies the hook on each call, and the copies must go on with one
  // count.
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [point, nth, error = std::move(error), seen](FaultPoint at, const std::filesystem::path&) {
    if (at != point || ++*seen != nth) return std::optional<base::OsError>();
    return std::optional<base::OsError>(error);
  };
}

FaultHook fail_at(FaultPoint point, std::filesystem::path path, base::OsError error) {
  return [point, path = std::move(path), error = std::move(error)](FaultPoint at, const std::filesystem::path& on) {
    if (at != point || on != path) return std::optional<base::OsError>();
    return std::optional<base::OsError>(error);
  };
}

std::optional<base::Error> injected_fault(FaultPoint point, const std::filesystem::path& path) {
  crash_if_planned(point, path);
  FaultHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied so that the hook runs without the lock and may itself reach the file layer.
    hook = installed_hook();
  }
  if (!hook) return std::nullopt;
  auto os = hook(point, path);
  if (!os) return std::nullopt;
  return base::Error::from_os(std::move(*os));
}

}  // namespace norva::platform::faults

#endif  // NORVA_TESTING
