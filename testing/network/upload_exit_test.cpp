// A launcher-like process that ends while its diagnostics upload is inside
// TLS (an answer that never comes, an answer being read) must end with its
// own status every time, never with a crash in the libraries' exit clean-up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "diagnostics/src/test_support.h"
#include "platform/path.h"
#include "platform/process.h"
#include "testing/release_world/world_client.h"
#include "testing/test_paths.h"

namespace norva {
namespace {

constexpr uint32_t kProbeDone = 3;

class UploadExitTest : public diagnostics::test::TempDirTest, public ::testing::WithParamInterface<const char*> {
 protected:
  uint32_t run_probe(const char* mode, int wait_ms, int round) {
    auto spool = dir_ / ("spool" + std::to_string(round));
    auto started = platform::start_process(
        {.program = platform::path_from_utf8(release_world::host_path(NORVA_UPLOAD_EXIT_PROBE)),
         .arguments = {platform::path_to_utf8(spool), mode, std::to_string(wait_ms)},
         .stdin_mode = platform::StdioMode::null});
    if (!started) {
      ADD_FAILURE() << started.error().to_string();
      return 0;
    }
    auto code = started->process.wait_until(platform::monotonic_now() + std::chrono::seconds(60));
    if (!code || !*code) {
      started->process.kill_and_wait();
      ADD_FAILURE() << mode << " round " << round << ": the probe did not end";
      return 0;
    }
    return **code;
  }
};

// One test per mode, so a slow machine (40 process starts under Wine) spreads them.
TEST_P(UploadExitTest, ExitDuringAStalledOrStreamingUploadEndsWithTheProgramsStatus) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(run_probe(GetParam(), 2 + i % 8, i), kProbeDone) << GetParam() << " round " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UploadExitTest, ::testing::Values("stall", "stream"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace norva
