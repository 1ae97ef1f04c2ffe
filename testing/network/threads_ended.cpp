// Several tests leave detached threads behind by design (DNS and release recovery workers, the
// diagnostics upload, libcurl's resolver threads). The test program ends only once they have
// ended, bounded: a thread still tearing down its TLS state when the process exits would show up
// as a leak in the sanitizer build's exit check.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

#ifdef __linux__
size_t thread_count() {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}
#endif

class ThreadsEnded : public ::testing::Environment {
 public:
  void TearDown() override {
#ifdef __linux__
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > 1 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
  }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ThreadsEnded);

}  // namespace
