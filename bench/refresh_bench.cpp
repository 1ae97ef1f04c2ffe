// Adapter refresh that finds nothing changed, with the stand-in client as the discovery worker:
// revalidate_adapters over one family (native-d3d11) and over two (with native-skia-gpu), against
// bare starts and waits of the same worker, with the same environment, that write the same reports.
// Median of [rounds] each; the refresh should take at most 1.2x the workers' own time.
//
//   norva_refresh_bench <stand-in client program> <work folder> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "base/file_io.h"
#include "base/record.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/calibration/worker_environment.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/records/discovery_report.h"
#include "launcher/src/graphics/selection/adapter_refresh.h"
#include "launcher/src/install/runtime.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

using namespace norva;
using namespace norva::launcher;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const InstalledBuild kBuild{"1.0.0", "bench", "versions/bench", "Tovrel.exe"};
const std::string kNativeLuid = "dxgi-luid-00000000000000a1";
const std::string kSkiaLuid = "skia-gpu:00000000000000a1";

bool write(const fs::path& path, std::string_view bytes) {
  if (!platform::create_directories(path.parent_path())) return false;
  auto file = platform::File::open(
      path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_always});
  return file && file->write_all(bytes);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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
  GraphicsSetupMarker m;
  m.schemaVersion = 2;
  m.calibrationVersion = 11;
  m.selectedBuildId = kBuild.buildId;
  m.selectedBackend = "native-d3d11";
  m.selectedAdapterSelector = kNativeLuid;
  m.selectedAdapterKind = "discrete";
  m.selectedAaSamples = 2;
  m.selectionConfidence = 0.9;
  m.selectionState = "measured";
  m.selectionMode = "automatic";
  m.applicationConfirmed = true;
  m.qualifiedProfiles = {{"native-d3d11", kNativeLuid, "discrete", 2, 0.9, "aaaaaaaaaaaaaaaa", true, true}};
  m.adapterBindings = {*make_adapter_binding(kBackendNativeD3d11, adapter(kNativeLuid))};
  auto audited = [](std::string backend, const std::string& selector, std::string decision) {
    return GraphicsCandidateAudit{backend, adapter_key(backend, selector), "discrete", "1111111111111111", "eligible",
                                  std::move(decision), "not-run", {}};
  };
  std::vector<GraphicsCandidateAudit> candidates{audited("native-d3d11", kNativeLuid, "selected")};
  if (skia) {
    m.qualifiedProfiles.push_back({"native-skia-gpu", kSkiaLuid, "discrete", 1, 0.8, "bbbbbbbbbbbbbbbb", true, true});
    m.adapterBindings.push_back(*make_adapter_binding(kBackendNativeSkiaGpu, adapter(kSkiaLuid)));
    candidates.push_back(audited("native-skia-gpu", kSkiaLuid, "not-selected"));
  }
  m.selectionAudit = GraphicsSelectionAudit{1, kBuild.buildId, "none", std::nullopt, std::move(candidates)};
  return m;
}

// The worker alone: started with the refresh's own environment, waited for, its report removed.
bool bare_discovery(const fs::path& app, const fs::path& data, GraphicsBackend backend) {
  auto executable = client_executable_for_backend(app, kBuild, backend);
  if (!executable) return false;
  const fs::path report = discovery_report_path(data, backend);
  const LaunchEnvironment env = discovery_worker_environment(kBuild.buildId, report, backend);
  auto started = platform::start_process(
      {.program = executable->program, .environment = env.entries(), .working_directory = executable->workingDirectory});
  if (!started || !started->process.wait()) return false;
  return platform::remove_file(report).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: norva_refresh_bench <stand-in client program> <work folder> [rounds]\n");
    return 2;
  }
  const fs::path client = platform::path_from_utf8(argv[1]);
  const fs::path work = platform::path_from_utf8(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
  (void)platform::remove_tree(work);
  const fs::path app = work / "app", data = work / "data", prepared = work / "prepared";
  auto program = base::read_file_capped(client, 1 << 28);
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
  if (!write(work / "script.txt", "when discovery * * * * do copy-from " + platform::path_to_utf8(prepared) +
                                      " | exit 0\n"))
    return 1;
  (void)platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(work / "script.txt"));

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
