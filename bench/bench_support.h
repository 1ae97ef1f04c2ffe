// What the benchmarks share: their command line, their fixture files, timing, and the stand-in
// client they start.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace norva::bench {

using Clock = std::chrono::steady_clock;

struct Arguments {
  std::filesystem::path client;  // empty where the benchmark starts no stand-in client
  std::filesystem::path work;
  int rounds = 0;
};

// Reads "[<stand-in client program>] <work folder> [rounds]" and empties the work folder; prints
// the usage and gives nothing when the command line is short.
inline std::optional<Arguments> start_bench(int argc, char** argv, const char* name, bool with_client,
                                            int default_rounds) {
  const int first = with_client ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s %s<work folder> [rounds]\n", name, with_client ? "<stand-in client program> " : "");
    return std::nullopt;
  }
  Arguments args;
  if (with_client) args.client = platform::path_from_utf8(argv[1]);
  args.work = platform::path_from_utf8(argv[first]);
  args.rounds = argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : default_rounds;
  (void)platform::remove_tree(args.work);
  return args;
}

inline bool write(const std::filesystem::path& path, std::string_view bytes) {
  if (!platform::create_directories(path.parent_path())) return false;
  auto file = platform::File::open(
      path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_always});
  return file && file->write_all(bytes);
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Writes the stand-in client's script to "script.txt" in the work folder and points the client at it.
inline bool script_client(const std::filesystem::path& work, std::string_view script) {
  const std::filesystem::path path = work / "script.txt";
  if (!write(path, script)) return false;
  (void)platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(path));
  return true;
}

// A bare start: the process started and waited for, with nothing of the launcher around it.
inline bool start_and_wait(const platform::ProcessOptions& options) {
  auto started = platform::start_process(options);
  return started && started->process.wait();
}

}  // namespace norva::bench
