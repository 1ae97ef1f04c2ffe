#include "launcher/src/graphics/calibration/worker_environment.h"

#include <gtest/gtest.h>

#include "launcher/src/graphics/calibration/discovery_worker.h"
#include "launcher/src/graphics/calibration/graphics_cache.h"
#include "launcher/src/graphics/calibration/measurement_worker.h"
#include "launcher/src/graphics/calibration/worker_test_support.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// As a member, the variables are set when the fixture is built, before SetUp, and restored when it
// is destroyed, after TearDown. The installation id has to reach the workers; the other values
// must be dropped or replaced.
class WorkerEnvironmentTest : public test::WorkerFixture {
 protected:
  // What a launcher restarted by the client, or started with stale graphics settings, carries.
  test::ScopedVariables launcher_{{{"NORVA_BOOT_RECEIPT", "/tmp/receipt.json"},
                                   {"NORVA_BOOT_STAGE_LOG", "/tmp/stages.jsonl"},
                                   {"NORVA_INSTALLATION_ID", "installation-1"},
                                   {"NORVA_GRAPHICS_ADAPTER_SELECTOR", "stale"},
                                   {"NORVA_GRAPHICS_ADAPTER_BINDING", "1"},
                                   {"NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY", "1"},
                                   {"NORVA_ANGLE_FEATURE_LEVEL", "10_1"},
                                   {"QUILLET_EXTRA", "1"},
                                   {"FERROSK_PROFILE", "someone"}}};
};

TEST_F(WorkerEnvironmentTest, EachRunGetsExactlyItsContract) {
  // Discovery below runs for native-d3d11, so its package and its program in the runtime copy have
  // to be in place first.
  install_native_d3d11();
  // The only rule exits with 0 and writes no report; the log of each start is all this test needs.
  script("when * * * * * do exit 0\n");
  GraphicsAdapterCandidate adapter;
  adapter.selector = "dxgi-luid-00000000000000a1";
  adapter.kind = "integrated";
  const fs::path runtime = app_ / "runtime";
  // Built from the same backend, selector and sample count as the run below; a difference in one
  // of them would give another path than the worker was handed.
  const std::string measure_report =
      platform::path_to_utf8(calibration_report_path(data_, kBackendDx12, adapter.selector, 2));
  const std::string discovery_report = platform::path_to_utf8(discovery_report_path(data_, kBackendNativeD3d11));
  const std::string probe = platform::path_to_utf8(data_ / "graphics-compatibility-probe.json");

  ASSERT_TRUE(run_measurement_worker(app_, data_, build_, progress_,
                                     {.backend = kBackendDx12,
                                      .adapter = &adapter,
                                      .sampleCount = 2,
                                      .hardDeadline = far_deadline(),
                                      .runDuration = 20s}));
  ASSERT_TRUE(run_discovery_worker(app_, data_, build_, kBackendNativeD3d11, progress_, far_deadline(), 20s));
  // No report was written, so the probe has to answer false, yet its start must still be logged.
  EXPECT_FALSE(probe_graphics_compatibility(app_, data_, build_));

  const auto logged = starts();
  // An assertion rather than an expectation, because the indexing below needs three entries.
  ASSERT_EQ(logged.size(), 3u);
  // No recovery or binding variable is listed, though the launcher carries both as "1", and the
  // selector is the adapter's and not "stale".
  const Env measurement = {{"NORVA_CLIENT_BUILD_ID", "build-7"},
                           {"NORVA_GRAPHICS_ADAPTER_KIND", "integrated"},
                           {"NORVA_GRAPHICS_ADAPTER_SELECTOR", adapter.selector},
                           {"NORVA_GRAPHICS_BOOT_BACKEND", "dx12"},
                           {"NORVA_GRAPHICS_CALIBRATION_AA_SAMPLES", "2"},
                           {"NORVA_GRAPHICS_CALIBRATION_REPORT", measure_report},
                           {"NORVA_GRAPHICS_CALIBRATION_WORKER", "1"},
                           {"NORVA_INSTALLATION_ID", "installation-1"},
                           {"QUILLET_WGPU_BACKEND", "dx12"}};
  // The binding variable is back at "1" here because discovery sets it for itself, while selector
  // and kind are absent. The boot backend and the QUILLET_ value differ: "native-d3d11" against
  // "dx11".
  const Env discovery = {{"NORVA_CLIENT_BUILD_ID", "build-7"},
                         {"NORVA_D3D11_PRIMITIVES", "complete"},
                         {"NORVA_GRAPHICS_ADAPTER_BINDING", "1"},
                         {"NORVA_GRAPHICS_BOOT_BACKEND", "native-d3d11"},
                         {"NORVA_GRAPHICS_CALIBRATION_DISCOVERY", "1"},
                         {"NORVA_GRAPHICS_CALIBRATION_REPORT", discovery_report},
                         {"NORVA_GRAPHICS_CALIBRATION_WORKER", "1"},
                         {"NORVA_INSTALLATION_ID", "installation-1"},
                         {"QUILLET_WGPU_BACKEND", "dx11"}};
  // The probe's path is expected under two names, as calibration report and as compatibility
  // report.
  const Env probing = {{"NORVA_CLIENT_BUILD_ID", "build-7"},          {"NORVA_GRAPHICS_BOOT_BACKEND", "dx12"},
                       {"NORVA_GRAPHICS_CALIBRATION_DISCOVERY", "1"}, {"NORVA_GRAPHICS_CALIBRATION_REPORT", probe},
                       {"NORVA_GRAPHICS_CALIBRATION_WORKER", "1"},    {"NORVA_GRAPHICS_COMPATIBILITY_REPORT", probe},
                       {"NORVA_INSTALLATION_ID", "installation-1"},   {"QUILLET_WGPU_BACKEND", "dx12"}};
  // Map equality covers keys as well as values, so one extra variable fails the test just as a
  // missing one does.
  EXPECT_EQ(logged[0].env, measurement);
  EXPECT_EQ(logged[0].fields.at("mode"), "measure");
  EXPECT_EQ(platform::path_from_utf8(logged[0].cwd), runtime);
  EXPECT_EQ(logged[1].env, discovery);
  EXPECT_EQ(logged[1].fields.at("mode"), "discovery");
  // The native engine runs from its own subfolder, where its program lies, and not from the
  // runtime folder.
  EXPECT_EQ(platform::path_from_utf8(logged[1].cwd), runtime / "native-d3d11");
  EXPECT_EQ(logged[2].env, probing);
  EXPECT_EQ(logged[2].fields.at("mode"), "probe");
  EXPECT_EQ(platform::path_from_utf8(logged[2].cwd), runtime);
}

}  // namespace
}  // namespace norva::launcher
