// Runs one graphics calibration with the real worker runs, for tests that need it in a process of
// its own (to kill it mid-run, or to close its window).
//
//   norva_calibration_driver <application-root> <data-folder> <version> <build-id> <relative-dir>
//                            <entrypoint> <result-file> [<cancel-file>]
//
// The result file gets one line "status <percent> <text>" per status shown (line breaks as " | "),
// then "profile <key> <aa samples>" or "error <one-line error>". When <cancel-file> appears the
// window is closed as by the player. Exit 0 with a profile, 1 on an error, 2 on bad arguments.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "launcher/src/graphics/calibration/calibration_flow.h"
#include "platform/path.h"
#include "shared/src/progress_window.h"

namespace {

using norva::platform::path_from_utf8;

std::string one_line(std::string text) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, " | ");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) return 2;
  const std::filesystem::path app = path_from_utf8(argv[1]);
  const std::filesystem::path data = path_from_utf8(argv[2]);
  const norva::launcher::InstalledBuild build{argv[3], argv[4], argv[5], argv[6]};
  const std::filesystem::path result = path_from_utf8(argv[7]);

  auto window = norva::shared::start_progress_window("Tovrel", "", true);
  std::atomic<bool> done{false};
  std::thread watcher;
  if (argc == 9) {
    const std::filesystem::path cancel = path_from_utf8(argv[8]);
    watcher = std::thread([&done, cancel, state = window.state] {
      // Bounded by the calibration itself: the watcher ends with it.
      while (!done.load()) {
        std::error_code ec;
        if (std::filesystem::exists(cancel, ec)) {
          norva::shared::handle_progress_window_user_close(*state);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }

  auto profile = norva::launcher::run_graphics_calibration(app, data, build, window);
  done = true;
  if (watcher.joinable()) watcher.join();

  std::ofstream out(result, std::ios::binary);
  for (const auto& shown : norva::launcher::test_hooks::take_shown_calibration_statuses()) {
    out << "status " << static_cast<int>(shown.percent) << ' ' << one_line(shown.status) << '\n';
  }
  if (!profile) {
    out << "error " << profile.error().to_string() << '\n';
    return 1;
  }
  out << "profile " << norva::launcher::format_profile_key(*profile) << ' ' << profile->aaSamples << '\n';
  out.close();
  norva::shared::close_progress_window(std::move(window));
  return 0;
}
