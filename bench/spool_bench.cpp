// Times recording one launcher event (spool_launcher_event) with an empty diagnostics folder and
// with one that also holds many foreign files, which the client may put there. Prints the median
// and the mean of each and the ratio of the medians; exits 1 when the crowded folder costs more
// than twice the empty one.
//
//   norva_spool_bench [work folder] [foreign files] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/crypto/token.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/spool.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

using namespace norva;
using Clock = std::chrono::steady_clock;

diagnostics::Event event_now() {
  diagnostics::Event event;
  event.eventId = base::new_prefixed_id("evt");
  event.runId = base::new_prefixed_id("run");
  event.installationId = "install_bench";
  event.buildId = "build-1";
  event.game = diagnostics::Game::tovrel;
  event.source = "launcher";
  event.kind = "boot";
  event.occurredAtMs = base::now_unix_ms();
  json::Object data;
  data.set("outcome", "x");
  event.data = json::Value(std::move(data));
  return event;
}

struct Timing {
  double median_s = 0;
  double mean_s = 0;
};

// Seconds of one recording; the file it wrote is removed untimed, so every round sees the same
// folder.
Timing record_seconds(const std::filesystem::path& folder, int rounds) {
  std::vector<double> seconds;
  for (int i = 0; i < rounds; ++i) {
    diagnostics::Event event = event_now();
    auto start = Clock::now();
    auto spooled = diagnostics::spool_launcher_event(folder, event, false);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!spooled) {
      std::fprintf(stderr, "spool_event failed: %s\n", spooled.error().to_string().c_str());
      std::exit(2);
    }
    (void)platform::remove_file(diagnostics::launcher_spool_directory(folder) / (event.eventId + ".json"));
  }
  std::ranges::sort(seconds);
  double total = 0;
  for (double s : seconds) total += s;
  return {seconds[seconds.size() / 2], total / static_cast<double>(seconds.size())};
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path work = argc > 1 ? platform::path_from_utf8(argv[1])
                                        : std::filesystem::temp_directory_path() / base::new_prefixed_id("spool-bench");
  int foreign = argc > 2 ? std::atoi(argv[2]) : 20000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 41;
  std::filesystem::path empty = work / "empty", crowded = work / "crowded";
  if (!platform::create_directories(empty) || !platform::create_directories(crowded)) {
    std::fprintf(stderr, "cannot create %s\n", platform::path_to_utf8(work).c_str());
    return 2;
  }
  for (int i = 0; i < foreign; ++i) {
    auto file = platform::File::open(crowded / ("foreign-" + std::to_string(i) + ".dat"),
                                     {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
    if (!file) {
      std::fprintf(stderr, "cannot create a foreign file: %s\n", file.error().to_string().c_str());
      return 2;
    }
  }
  Timing empty_t = record_seconds(empty, rounds);
  Timing crowded_t = record_seconds(crowded, rounds);
  std::printf("one event, empty folder: median %.3f ms, mean %.3f ms\n", empty_t.median_s * 1e3, empty_t.mean_s * 1e3);
  std::printf("one event, %d foreign files: median %.3f ms, mean %.3f ms\n", foreign, crowded_t.median_s * 1e3,
              crowded_t.mean_s * 1e3);
  std::printf("ratio: %.2f\n", crowded_t.median_s / empty_t.median_s);
  (void)platform::remove_tree(work);
  return crowded_t.median_s <= 2 * empty_t.median_s ? 0 : 1;
}
