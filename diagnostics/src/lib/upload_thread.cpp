#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/http/http.h"
#include "diagnostics/src/lib/upload_worker.h"
#include "platform/process.h"

namespace norva::diagnostics {
namespace {

#ifdef NORVA_TESTING
std::mutex g_starter_mutex;
test_hooks::UploadThreadStarter g_starter;

std::optional<test_hooks::UploadThreadStarter> test_starter() {
  std::lock_guard lock(g_starter_mutex);
  if (!g_starter) return std::nullopt;
  return g_starter;
}
#endif

}  // namespace

bool start_upload_thread(UploadWorkerContext context) {
#ifdef NORVA_TESTING
  if (auto starter = test_starter()) return (*starter)(std::move(context));
#endif
  // Here, on the starting thread: the library's set-up inside the thread
  // could still run while a short-lived process exits.
  (void)http::initialize();
  try {
    // Nobody joins it: it ends with the process, cutting off an upload in flight.
    std::thread([context = std::move(context)]() mutable {
      platform::set_current_thread_name("diagnostics-upload");
      upload_worker(std::move(context));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

#ifdef NORVA_TESTING
namespace test_hooks {
void set_upload_thread_starter(UploadThreadStarter starter) {
  std::lock_guard lock(g_starter_mutex);
  g_starter = std::move(starter);
}
}  // namespace test_hooks
#endif

}  // namespace norva::diagnostics
