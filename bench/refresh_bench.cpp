// Adapter refresh that finds nothing changed, with the stand-in client as the discovery worker:
// revalidate_adapters over one family (native-d3d11) and over two (with native-skia-gpu), against
// bare starts and waits of the same worker, with the same environment, that write the same reports.
// Median of [rounds] each; the refresh should take at most 1.2x the workers' own time.
//
//   norva_refresh_bench <stand-in client program> <work folder> [rounds]
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "bench/bench_support.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/calibration/worker_environment.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/preparation/adapter_refresh.h"
#include "launcher/src/graphics/records/discovery_report.h"
#include "launcher/src/graphics/selection/selection_marker_test_support.h"
#include "launcher/src/install/runtime.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

using namespace norva;
using namespace norva::bench;
using namespace norva::launcher;
namespace fs = std::filesystem;

const InstalledBuild kBuild{"1.0.0", "bench", "versions/bench", "Tovrel.exe"};
const std::string kNativeLuid = "dxgi-luid-00000000000000a1";
const std::string kSkiaLuid = "skia-gpu:00000000000000a1";

GraphicsAdapterCandidate adapter(const std::string& selector) {
  GraphicsAdapterCandidate c;
  c.selector = selector;
  c.label = "GPU";
  c.details = "vendor 10de";
  c.kind = "discrete";
  c.hardwareAdapter = true;
  c.deviceBinding = DeviceBinding{"DEV_A", "31.0.1", "hardware of DEV_A"};
  return c;
}

// A package with the client and the native Direct3D 11, ANGLE and Skia engine packages.
bool write_package(const fs::path& package, const std::string& program) {
  const std::pair<const char*, std::string> files[] = {
      {"Tovrel.exe", program},
      {"norva-package.json",
       R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.0.0",)"
       R"("buildId":"bench","entrypoint":"Tovrel.exe"})"},
      {"norva-native-d3d11-v1", "norva-native-d3d11-v1\n"},
      {"native-d3d11/Tovrel-Native-D3D11.exe", program},
      {"norva-angle-d3d11-v1", "norva-angle-d3d11-v1\n"},
      {"angle-d3d11/Tovrel-D3D11.exe", program},
      {"angle-d3d11/av_libGLESv2.dll", "dll"},
      {"angle-d3d11/ANGLE-LICENSE.txt", "license"},
      {"angle-d3d11/ANGLE-PROVENANCE.txt", "provenance"},
      {"norva-skia-gpu-v1", "norva-skia-gpu-v1\n"},
      {"skia-gpu/norva_skia_gpu_runtime.dll", "dll"},
      {"skia-gpu/msvcp140.dll", "dll"},
      {"skia-gpu/vcruntime140.dll", "dll"},
      {"skia-gpu/vcruntime140_1.dll", "dll"},
      {"skia-gpu/SKIA-NOTICES.txt", "notices"},
      {"skia-gpu/SKIA-PROVENANCE.json", "{}"},
  };
  for (const auto& [name, bytes] : files)
    if (!write(package / name, bytes)) return false;
  return true;
}

// A confirmed selection of native-d3d11 on the adapter; with `skia`, a qualified Skia route on
// the same adapter too, so the refresh has two families to rediscover.
GraphicsSetupMarker refresh_marker(bool skia) {
  GraphicsSetupMarker m = test::selection_marker(kBuild.buildId);
  m.compatibilityKey.reset();
  m.selectedBackend = "native-d3d11";
  m.selectedAdapterSelector = kNativeLuid;
  m.qualifiedProfiles = {{"native-d3d11", kNativeLuid, "discrete", 2, 0.9, "aaaaaaaaaaaaaaaa", true, true}};
  m.adapterBindings = {*make_adapter_binding(kBackendNativeD3d11, adapter(kNativeLuid))};
  m.selectionAudit->candidates = {test::candidate("native-d3d11", kNativeLuid, "selected")};
  if (skia) {
    m.qualifiedProfiles.push_back({"native-skia-gpu", kSkiaLuid, "discrete", 1, 0.8, "bbbbbbbbbbbbbbbb", true, true});
    m.adapterBindings.push_back(*make_adapter_binding(kBackendNativeSkiaGpu, adapter(kSkiaLuid)));
    m.selectionAudit->candidates.push_back(test::candidate("native-skia-gpu", kSkiaLuid, "not-selected"));
  }
  return m;
}

// The worker alone: started with the refresh's own environment, waited for, its report removed.
bool bare_discovery(const fs::path& app, const fs::path& data, GraphicsBackend backend) {
  auto executable = client_executable_for_backend(app, kBuild, backend);
  if (!executable) return false;
  const fs::path report = discovery_report_path(data, backend);
  const LaunchEnvironment env = discovery_worker_environment(kBuild.buildId, report, backend);
  if (!start_and_wait({.program = executable->program,
                       .environment = env.entries(),
                       .working_directory = executable->workingDirectory}))
    return false;
  return platform::remove_file(report).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  auto args = start_bench(argc, argv, "norva_refresh_bench", true, 30);
  if (!args) return 2;
  const int rounds = args->rounds;
  const fs::path work = args->work;
  const fs::path app = work / "app", data = work / "data", prepared = work / "prepared";
  auto program = base::read_file_capped(args->client, 1 << 28);
  if (!program || !write_package(app / "versions" / "bench", *program) || !platform::create_directories(data))
    return 1;
  if (auto runtime = prepare_runtime(app, kBuild); !runtime) {
    std::fprintf(stderr, "%s\n", runtime.error().to_string().c_str());
    return 1;
  }
  // The runtime copy keeps no permission bits on POSIX.
  std::error_code ec;
  fs::permissions(app / "runtime" / "Tovrel.exe", fs::perms::owner_all, ec);
  fs::permissions(app / "runtime" / "native-d3d11" / "Tovrel-Native-D3D11.exe", fs::perms::owner_all, ec);

  // Each family finds its adapter where it was: nothing to rebind, nothing to measure.
  for (const auto& [backend, selector] :
       {std::pair{kBackendNativeD3d11, kNativeLuid}, std::pair{kBackendNativeSkiaGpu, kSkiaLuid}}) {
    GraphicsAdapterDiscoveryReport report{2, 11, std::string(backend_name(backend)), true, std::nullopt,
                                          {adapter(selector)}};
    if (!write(prepared / discovery_report_path(data, backend).filename(), json::to_json_checked(report).value()))
      return 1;
  }
  if (!script_client(work, "when discovery * * * * do copy-from " + platform::path_to_utf8(prepared) + " | exit 0\n"))
    return 1;

  shared::ProgressWindowState progress("bench", "", true);
  for (bool two : {false, true}) {
    const GraphicsSetupMarker marker = refresh_marker(two);
    std::vector<double> refresh, bare;
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      auto outcome = revalidate_adapters(app, data, kBuild, marker, progress,
                                         base::monotonic_now() + std::chrono::minutes(1));
      refresh.push_back(seconds_since(start));
      if (!outcome || !std::holds_alternative<AdapterRefreshOutcome::Unchanged>(outcome->value)) {
        std::fprintf(stderr, "round %d: %s\n", i,
                     outcome ? "the refresh found a change" : outcome.error().to_string().c_str());
        return 1;
      }
      start = Clock::now();
      if (!bare_discovery(app, data, kBackendNativeD3d11) || (two && !bare_discovery(app, data, kBackendNativeSkiaGpu)))
        return 1;
      bare.push_back(seconds_since(start));
    }
    std::printf("unchanged refresh of %d famil%s: median %.2f ms; bare discovery runs %.2f ms; ratio %.2f "
                "(target <= 1.20, %d rounds)\n",
                two ? 2 : 1, two ? "ies" : "y", median(refresh) * 1000, median(bare) * 1000,
                median(refresh) / median(bare), rounds);
  }
  (void)platform::remove_tree(work);
  return 0;
}
