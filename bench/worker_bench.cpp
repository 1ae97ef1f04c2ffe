// Calibration worker costs, with the scripted stand-in client as the worker:
//   - launcher overhead of one measurement run whose worker writes a 32 KiB report and exits:
//     median of 50 runs minus the median of 50 bare starts and waits of the same worker;
//   - probe_graphics_compatibility with four 64 MiB engine files and an instant probe, against
//     `cat … | sha256sum` of the same files plus a bare start and wait (best of [rounds]).
//
//   norva_worker_bench <stand-in client program> <work folder> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/files/file_io.h"
#include "bench/bench_support.h"
#include "launcher/src/graphics/calibration/graphics_cache.h"
#include "launcher/src/graphics/calibration/measurement_worker.h"
#include "launcher/src/graphics/calibration/worker_environment.h"
#include "launcher/src/graphics/model/report_test_support.h"
#include "launcher/src/install/runtime.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

using namespace norva;
using namespace norva::bench;
namespace fs = std::filesystem;

// Paths inside the package folder versions/bench. The loop that writes them also builds the cat
// command, so both keep this order.
constexpr const char* kEngineFiles[] = {"angle-d3d11/av_libGLESv2.dll", "skia-gpu/msvcp140.dll",
                                        "skia-gpu/vcruntime140.dll", "skia-gpu/vcruntime140_1.dll"};

// A report the launcher accepts, padded to 32 KiB.
std::string report_json() {
  // The selector has to be the "gpu-0" that the measured adapter carries below. Trailing spaces
  // are valid JSON whitespace, so the padding changes the size and not the content. The JSON
  // itself must be shorter than 32,768 bytes, because resize would cut a longer one.
  launcher::GraphicsCalibrationReport report = launcher::test::qualified_report();
  report.adapterSelector = "gpu-0";
  std::string json = launcher::calibration_report_to_json(report);
  json.resize(32'768, ' ');
  return json;
}

bool bare_run(const fs::path& program, const fs::path& folder, const launcher::LaunchEnvironment& env) {
  return start_and_wait({.program = program, .environment = env.entries(), .working_directory = folder});
}

}  // namespace

int main(int argc, char** argv) {
  auto args = start_bench(argc, argv, "norva_worker_bench", true, 3);
  if (!args) return 2;
  // Used only by the probe comparison; the measurement loop has its own fixed count of 50.
  const int rounds = args->rounds;
  const fs::path work = args->work;
  const fs::path app = work / "app", data = work / "data";
  const launcher::InstalledBuild build{"1.0.0", "bench", "versions/bench", "Tovrel.exe"};
  auto program = base::read_file_capped(args->client, 1 << 28);
  // The runtime folder is laid out by hand together with its receipt. The package's Tovrel.exe is
  // just the text "client"; the program that really runs is the copy under runtime.
  auto receipt = launcher::write_runtime_receipt({1, build});
  if (!program || !receipt || !write(app / "versions/bench/Tovrel.exe", "client") ||
      !write(app / "runtime/Tovrel.exe", *program) || !write(app / "runtime/.norva-runtime.json", *receipt))
    return 1;
  // The owner needs the execute bit to start the copy on POSIX. This overload throws on failure,
  // so the benchmark cannot go on with a program it was unable to change.
  fs::permissions(app / "runtime/Tovrel.exe", fs::perms::owner_all);

  const std::string report = platform::path_to_utf8(work / "report.json");
  if (!write(work / "report.json", report_json())) return 1;
  // The script can name probe.json before that file exists: it is written further down, ahead of
  // the first probe.
  if (!script_client(work, std::string("when measure * * * * do copy ") + report + " | exit 0\n" +
                               "when probe * * * * do copy " + platform::path_to_utf8(work / "probe.json") +
                               " | exit 0\n"))
    return 1;

  shared::ProgressWindowState progress("bench", "", false);
  launcher::GraphicsAdapterCandidate adapter;
  adapter.selector = "gpu-0";
  adapter.kind = "discrete";
  std::vector<double> runs, bare;
  const fs::path report_path = launcher::calibration_report_path(data, launcher::kBackendDx12, "gpu-0", 1);
  // Built once outside the loop, so the bare time covers the process and its report but not the
  // making of the environment.
  const auto env = launcher::measurement_worker_environment(
      {.buildId = build.buildId, .reportPath = report_path, .selector = "gpu-0", .kind = "discrete"});
  // The two kinds of run alternate, so a slow spell of the machine falls on both medians and
  // mostly cancels out in the difference.
  for (int i = 0; i < 50; ++i) {
    auto start = Clock::now();
    // The deadline is taken anew in each round; a single one set before the loop would shrink as
    // the rounds go by.
    auto result = launcher::run_measurement_worker(
        app, data, build, progress,
        {.adapter = &adapter, .hardDeadline = base::monotonic_now() + std::chrono::minutes(1)});
    runs.push_back(seconds_since(start));
    // Anything but "confirmed" means that the run took another path, whose time would not belong
    // in this median.
    if (!result || result->outcome != "confirmed") {
      std::fprintf(stderr, "run %d: %s\n", i, result ? result->outcome.c_str() : result.error().to_string().c_str());
      return 1;
    }
    start = Clock::now();
    if (!bare_run(app / "runtime/Tovrel.exe", app / "runtime", env)) return 1;
    bare.push_back(seconds_since(start));
  }
  // What the launcher adds to the worker's own time. With medians of 14 ms and 9 ms, for example,
  // the overhead would be 5 ms.
  const double overhead_ms = (median(runs) - median(bare)) * 1000;
  std::printf("measurement run: median %.2f ms, bare start and wait %.2f ms, overhead %.2f ms (target <= %d ms)\n",
              median(runs) * 1000, median(bare) * 1000, overhead_ms,
#ifdef _WIN32
              30
#else
              10
#endif
  );

#ifdef _WIN32
  (void)rounds;  // the probe's comparison needs cat and sha256sum
#else
  // The raw string stops inside the environmentKey value; the 64 letters fill it, and the last
  // piece closes the string and the object.
  if (!write(work / "probe.json", R"({"schemaVersion":1,"calibrationVersion":11,"clientKey":"0123456789abcdef",)"
                                  R"("environmentKey":")" +
                                      std::string(64, 'e') + "\"}"))
    return 1;
  // Each file repeats this 1 MiB block 64 times, so the four files hold 256 MiB together.
  std::string chunk(1 << 20, '\0');
  base::random_bytes(std::span(reinterpret_cast<uint8_t*>(chunk.data()), chunk.size()));
  std::string command = "cat";
  for (const char* name : kEngineFiles) {
    // The engine files go into the installed package, not into the runtime folder that holds the
    // started program.
    const fs::path path = app / "versions/bench" / name;
    std::string content;
    for (int m = 0; m < 64; ++m) content += chunk;
    if (!write(path, content)) return 1;
    command += " '" + path.string() + "'";
  }
  command += " | sha256sum > /dev/null";
  // Gives the bare start the environment of a probe, so that the script answers it with probe.json
  // as well.
  const auto probe_env = launcher::probe_environment(build.buildId, data / "graphics-compatibility-probe.json");
  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!launcher::probe_graphics_compatibility(app, data, build)) return 1;
    ours = std::min(ours, seconds_since(start));
    start = Clock::now();
    // Hashing and the bare start run one after the other and both count in this time. If the
    // hashing fails, the client is not started.
    if (std::system(command.c_str()) != 0 || !bare_run(app / "runtime/Tovrel.exe", app / "runtime", probe_env))
      return 1;
    // The best round is kept on both sides, which drops rounds slowed by a cold page cache or
    // other load.
    theirs = std::min(theirs, seconds_since(start));
  }
  std::printf(
      "probe with 4 x 64 MiB: probe_graphics_compatibility %.4f s, cat | sha256sum + start %.4f s, "
      "ratio %.2f (target <= 1.20)\n",
      ours, theirs, ours / theirs);
#endif
  (void)platform::remove_tree(work);
  return 0;
}
