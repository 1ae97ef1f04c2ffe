// Time a whole calibration spends outside its workers: 10 discoveries, 16 baseline runs, 2 repeats
// and 2 antialiasing runs against workers that answer at once, compared with the journal writes it
// makes times the time of one journal write on the same disk (median of [rounds] each).
//
//   norva_calibration_bench <work folder> [rounds]
//
// The headless progress window prints its statuses on the error stream; send it to /dev/null.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/calibration/calibration_flow.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

using namespace norva;
using namespace norva::bench;
using namespace norva::launcher;
namespace fs = std::filesystem;

// write_engine_packages fills the folder named here and the calibration is given the same build,
// so both look in one place.
const InstalledBuild kBuild{"1.0.0", "bench-build", "versions/bench-build", "Tovrel.exe"};

// All three engine packages, so that every backend is discovered.
bool write_engine_packages(const fs::path& app) {
  const fs::path dir = app / platform::path_from_utf8(kBuild.relativeDir);
  // No engine program is started, as instant_runners answers in place of the workers, so one byte
  // is enough for each file.
  const char* files[] = {"angle-d3d11/Tovrel-D3D11.exe",
                         "angle-d3d11/av_libGLESv2.dll",
                         "angle-d3d11/ANGLE-LICENSE.txt",
                         "angle-d3d11/ANGLE-PROVENANCE.txt",
                         "native-d3d11/Tovrel-Native-D3D11.exe",
                         "skia-gpu/norva_skia_gpu_runtime.dll",
                         "skia-gpu/msvcp140.dll",
                         "skia-gpu/vcruntime140.dll",
                         "skia-gpu/vcruntime140_1.dll",
                         "skia-gpu/SKIA-NOTICES.txt",
                         "skia-gpu/SKIA-PROVENANCE.json"};
  for (const char* f : files) {
    if (!write(dir / platform::path_from_utf8(f), "x")) return false;
  }
  // Each package also has a marker file at the top of the build folder, named after its id and
  // holding that id and a newline.
  for (const char* id : {"norva-angle-d3d11-v1", "norva-native-d3d11-v1", "norva-skia-gpu-v1"}) {
    if (!write(dir / id, std::string(id) + "\n")) return false;
  }
  return true;
}

// Two adapters for each of the six first backends and one for each dx11 variant: 16 in all.
std::vector<GraphicsAdapterCandidate> adapters_of(GraphicsBackend backend) {
  // Relies on the dx11 variants being numbered after the other backends: 6 times 2 and 4 times 1
  // make the 16 baseline runs.
  const size_t count = backend >= kBackendDx11 ? 1 : 2;
  std::vector<GraphicsAdapterCandidate> out;
  for (size_t i = 0; i < count; ++i) {
    // The index is the last hex digit, so a backend's two adapters end in a0 and a1 and their
    // selectors differ.
    const std::string hex = "00000000000000a" + std::to_string(i);
    // The selector's form depends on the backend: a LUID for the two native Direct3D and Direct2D
    // ones, a prefix of its own for Skia, and otherwise the backend's name, as in dx12-gpu-
    // followed by the hex text.
    std::string selector = backend == kBackendNativeD3d11 || backend == kBackendNativeDirect2d ? "dxgi-luid-" + hex
                           : backend == kBackendNativeSkiaGpu                                  ? "skia-gpu:" + hex
                                                              : std::string(backend_name(backend)) + "-gpu-" + hex;
    out.push_back(test::calibration_candidate(backend, std::move(selector)).adapter);
  }
  return out;
}

// Tallies of one calibration. main resets them each round, so the printed figures are those of the
// last round.
struct Counts {
  int discoveries = 0, baseline = 0, repeats = 0, aa = 0;
};

// The runners hold a reference to counts, which must outlive them. The counters are plain ints, so
// the runners have to be called one at a time.
CalibrationRunners instant_runners(Counts& counts) {
  CalibrationRunners r;
  r.discovery = [&counts](const fs::path&, const fs::path&, const InstalledBuild&, GraphicsBackend backend,
                          const shared::ProgressWindowState&, base::MonotonicTime,
                          std::chrono::milliseconds) -> base::Result<GraphicsDiscoveryOutcome> {
    ++counts.discoveries;
    auto adapters = adapters_of(backend);
    return make_discovery_outcome(backend, "available", std::nullopt, adapters.size(), adapters);
  };
  r.measurement = [&counts](const fs::path&, const fs::path&, const InstalledBuild&, const shared::ProgressWindowState&,
                            const MeasurementRunRequest& request) -> base::Result<MeasurementRunResult> {
    // Only antialiasing runs ask for more than one sample. The other runs are told apart by order
    // alone: the first 16 count as baseline and the 17th and 18th as repeats, which holds only
    // while all baseline runs come before the repeats.
    if (request.sampleCount > 1) {
      ++counts.aa;
    } else if (counts.baseline < 16) {
      ++counts.baseline;
    } else {
      ++counts.repeats;
    }
    test::Report report =
        test::fast(test::report(std::string(backend_name(request.backend)), request.adapter->selector));
    // The helper is given just the backend and selector, so the adapter kind and sample count are
    // copied from the request to make the report describe the run that was asked for.
    report.adapterKind = request.adapter->kind;
    report.sampleCount = request.sampleCount;
    return MeasurementRunResult{"confirmed", {ReportReadKind::report, report}, false};
  };
  return r;
}

}  // namespace

// Each round times a whole calibration and then a batch of plain journal writes, and keeps the
// ratio of the two. The exit code is 2 for a short command line and 1 when a step fails.
int main(int argc, char** argv) {
  auto args = start_bench(argc, argv, "norva_calibration_bench", false, 15);
  if (!args) return 2;
  const int rounds = args->rounds;
  // The app folder is written once for all rounds, while the data folder is removed and made again
  // each round, so no calibration finds the records of an earlier one.
  const fs::path app = args->work / "app";
  const fs::path data = args->work / "data";
  if (!write_engine_packages(app)) {
    std::fprintf(stderr, "cannot prepare %s\n", argv[1]);
    return 1;
  }

  // One write of a journal as large as the calibration's last one.
  GraphicsCalibrationJournal journal = new_calibration_journal(kBuild.buildId, 1'700'000'000'000);
  for (GraphicsBackend b = 0; b < kBackendCount; ++b) {
    journal.discoveries.push_back({std::string(backend_name(b)), "available", std::nullopt, 2, 2});
    for (const auto& a : adapters_of(b)) {
      journal.attempts.push_back({std::string(backend_name(b)), a.selector, a.kind, 1, "confirmed", std::nullopt});
    }
  }
  // The 16 baseline attempts are filled up to 18 with copies of the first, which stand for the two
  // repeats.
  journal.attempts.resize(18, journal.attempts.front());
  // The two antialiasing runs, with 2 and 4 samples on the same adapter.
  journal.aaAttempts = {{"dx12", "dx12-gpu-00000000000000a0", "discrete", 2, "confirmed", std::nullopt},
                        {"dx12", "dx12-gpu-00000000000000a0", "discrete", 4, "confirmed", std::nullopt}};

  // The disk's speed drifts with what else runs: each round times a calibration and, right after,
  // as many journal writes as it made.
  auto window = shared::start_progress_window("Tovrel", "", true);
  std::vector<double> calibrations, write_batches, ratios;
  Counts counts;
  uint32_t writes = 0;
  for (int round = 0; round < rounds; ++round) {
    (void)platform::remove_tree(data);
    (void)platform::create_directories(data);
    counts = {};
    test_hooks::set_journal_write_fault(std::nullopt);
    // The clock starts only after the folders and counters are reset, so that work stays out of
    // the figure.
    auto start = Clock::now();
    auto profile = run_graphics_calibration(app, data, kBuild, window, instant_runners(counts));
    const double calibration = seconds_since(start);
    // Sets the size of the batch below, so both timings cover the same number of journal writes.
    writes = test_hooks::journal_writes_asked();
    if (!profile) {
      std::fprintf(stderr, "calibration failed: %s\n", profile.error().to_string().c_str());
      return 1;
    }
    start = Clock::now();
    for (uint32_t i = 0; i < writes; ++i) {
      // Writes into the data folder the calibration has just used, so both timings meet the same
      // disk.
      if (!write_calibration_journal(data / kCalibrationJournalFile, journal)) return 1;
    }
    const double batch = seconds_since(start);
    calibrations.push_back(calibration);
    write_batches.push_back(batch);
    // Dividing within a round lets slow spells of the disk cancel out: 12 ms against a batch of 8
    // ms gives 1.5, and so does 24 ms against 16 ms.
    ratios.push_back(calibration / batch);
  }
  // One window serves all rounds, so neither starting nor closing it is timed.
  shared::close_progress_window(std::move(window));

  // Shows whether the calibration took the whole path: 10, 16, 2 and 2 are expected.
  std::printf("runs: %d discoveries, %d baseline, %d repeat, %d antialiasing\n", counts.discoveries, counts.baseline,
              counts.repeats, counts.aa);
  // median takes the element at half the count of the sorted values: the 8th of 15, or the upper
  // of the two middle ones when the count is even.
  std::printf("calibration outside the workers: %.2f ms (median of %d)\n", median(calibrations) * 1e3, rounds);
  // The time per write divides the median batch by the last round's number of writes, so it
  // assumes that each round makes equally many.
  std::printf("journal writes: %u, %.2f ms for as many single writes (median), %.3f ms each\n", writes,
              median(write_batches) * 1e3, median(write_batches) * 1e3 / writes);
  // This is the median of the rounds' ratios, not the ratio of the two medians above. The limit is
  // only printed; the exit code does not depend on it.
  std::printf("ratio: %.2f median, %.2f best, %.2f worst (limit 1.5)\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
