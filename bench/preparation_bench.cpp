// Graphics preparation on its settled path: a confirmed measured selection is reused with no window
// and no calibration run. The path still starts the client once as the compatibility probe, so its
// time is shown beside a bare start and wait of the same stand-in client (median of [rounds] each).
//
//   norva_preparation_bench <stand-in client program> <work folder> [rounds]
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "base/files/file_io.h"
#include "bench/bench_support.h"
#include "launcher/src/graphics/preparation/graphics_preparation.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/selection/selection_marker_test_support.h"
#include "platform/fs.h"

namespace {

using namespace norva;
using namespace norva::bench;
using namespace norva::launcher;
namespace fs = std::filesystem;

const InstalledBuild kBuild{"1.0.0", "bench", "versions/bench", "Tovrel.exe"};

// A confirmed automatic selection of dx12@gpu-a among three measured routes, made with no key.
GraphicsSetupMarker settled_marker() {
  GraphicsSetupMarker m = test::selection_marker(kBuild.buildId);
  m.compatibilityKey.reset();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = start_bench(argc, argv, "norva_preparation_bench", true, 50);
  if (!args) return 2;
  const int rounds = args->rounds;
  const fs::path app = args->work / "app", data = args->work / "data";
  auto program = base::read_file_capped(args->client, 1 << 28);
  const fs::path package = app / "versions" / "bench";
  if (!program || !write(package / "Tovrel.exe", *program) ||
      !write(package / "norva-package.json",
             R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.0.0",)"
             R"("buildId":"bench","entrypoint":"Tovrel.exe"})") ||
      !write(package / "norva-graphics-calibration-v11", "norva-graphics-calibration-v11\n") ||
      !platform::create_directories(data) || !write_setup_marker(data / kSetupMarkerFile, settled_marker()))
    return 1;
  // The stand-in's probe ends at once without a record: the preparation goes on without a key.
  if (!script_client(args->work, "exit 0\n")) return 1;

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
    prepared.push_back(seconds_since(start));
    start = Clock::now();
    if (!start_and_wait({.program = app / "runtime" / "Tovrel.exe", .working_directory = app / "runtime"})) return 1;
    bare.push_back(seconds_since(start));
  }
  std::printf("settled preparation: median %.2f ms; bare start and wait of the client %.2f ms (%d rounds)\n",
              median(prepared) * 1000, median(bare) * 1000, rounds);
  return 0;
}
