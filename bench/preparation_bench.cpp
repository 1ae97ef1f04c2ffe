// Graphics preparation on its settled path: a confirmed measured selection is reused with no window
// and no calibration run. The path still starts the client once as the compatibility probe, so its
// time is shown beside a bare start and wait of the same stand-in client (median of [rounds] each).
//
//   norva_preparation_bench <stand-in client program> <work folder> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "base/file_io.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/selection/graphics_preparation.h"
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

bool write(const fs::path& path, std::string_view bytes) {
  if (!platform::create_directories(path.parent_path())) return false;
  auto file = platform::File::open(
      path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_always});
  return file && file->write_all(bytes);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

GraphicsCandidateAudit audited(std::string backend, const std::string& selector, std::string decision) {
  return {backend, adapter_key(backend, selector), "discrete", "1111111111111111", "eligible",
          std::move(decision), "not-run", {}};
}

// A confirmed automatic selection of dx12@gpu-a among three measured routes.
GraphicsSetupMarker settled_marker() {
  GraphicsSetupMarker m;
  m.schemaVersion = 2;
  m.calibrationVersion = 11;
  m.selectedBuildId = kBuild.buildId;
  m.selectedBackend = "dx12";
  m.selectedAdapterSelector = "gpu-a";
  m.selectedAdapterKind = "discrete";
  m.selectedAaSamples = 2;
  m.selectionConfidence = 0.9;
  m.selectionState = "measured";
  m.selectionMode = "automatic";
  m.applicationConfirmed = true;
  m.qualifiedProfiles = {{"dx12", "gpu-a", "discrete", 2, 0.9, "aaaaaaaaaaaaaaaa", true, true},
                         {"dx12", "gpu-b", "discrete", 1, 0.8, "bbbbbbbbbbbbbbbb", true, true},
                         {"vulkan", "gpu-c", "discrete", 1, 0.7, "cccccccccccccccc", true, true}};
  m.selectionAudit = GraphicsSelectionAudit{1,
                                            kBuild.buildId,
                                            "none",
                                            std::nullopt,
                                            {audited("dx12", "gpu-a", "selected"),
                                             audited("dx12", "gpu-b", "not-selected"),
                                             audited("vulkan", "gpu-c", "not-selected")}};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: norva_preparation_bench <stand-in client program> <work folder> [rounds]\n");
    return 2;
  }
  const fs::path client = platform::path_from_utf8(argv[1]);
  const fs::path work = platform::path_from_utf8(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
  (void)platform::remove_tree(work);
  const fs::path app = work / "app", data = work / "data";
  auto program = base::read_file_capped(client, 1 << 28);
  const fs::path package = app / "versions" / "bench";
  if (!program || !write(package / "Tovrel.exe", *program) ||
      !write(package / "norva-package.json",
             R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.0.0",)"
             R"("buildId":"bench","entrypoint":"Tovrel.exe"})") ||
      !write(package / "norva-graphics-calibration-v11", "norva-graphics-calibration-v11\n") ||
      !platform::create_directories(data) || !write_setup_marker(data / kSetupMarkerFile, settled_marker()))
    return 1;
  // The stand-in's probe ends at once without a record: the preparation goes on without a key.
  if (!write(work / "script.txt", "exit 0\n")) return 1;
  (void)platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(work / "script.txt"));

  auto settled = [&] {
    GraphicsPreparation prepared = prepare_graphics_for_launch(app, data, kBuild);
    auto* ready = std::get_if<GraphicsPreparation::Ready>(&prepared.value);
    return ready && !ready->window;
  };
  // The first call makes the runtime copy; the copy keeps no permission bits on POSIX.
  if (!settled()) return 1;
  std::error_code ec;
  fs::permissions(app / "runtime" / "Tovrel.exe", fs::perms::owner_all, ec);

  std::vector<double> prepared, bare;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!settled()) {
      std::fprintf(stderr, "round %d: not the settled path\n", i);
      return 1;
    }
    prepared.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    auto started = platform::start_process({.program = app / "runtime" / "Tovrel.exe",
                                            .working_directory = app / "runtime"});
    if (!started || !started->process.wait()) return 1;
    bare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("settled preparation: median %.2f ms; bare start and wait of the client %.2f ms (%d rounds)\n",
              median(prepared) * 1000, median(bare) * 1000, rounds);
  return 0;
}
