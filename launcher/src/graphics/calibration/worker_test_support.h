// A package whose runtime copy holds the scripted stand-in client, a graphics data folder, and
// the stand-in's start log, for the worker-run tests.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <stdlib.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/token.h"
#include "base/time/clock.h"
#include "launcher/src/install/runtime.h"
#include "launcher/src/install/runtime_test_support.h"
#include "launcher/src/state/launcher_state.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "shared/src/progress_window.h"
#include "testing/test_paths.h"

namespace norva::launcher::test {

// One start as the stand-in logged it.
struct LoggedStart {
  std::map<std::string, std::string> fields;  // mode, backend, selector, kind, samples, recovery, pid
  std::string cwd;
  std::map<std::string, std::string> env;
};

class WorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / platform::path_from_utf8(base::new_prefixed_id("norva-worker"));
    app_ = root_ / "app";
    data_ = root_ / "data";
    prepared_ = root_ / "prepared";
    write_file(app_, build_.relativeDir + "/" + build_.entrypoint, "client");
    write_file(app_, "runtime/" + build_.entrypoint, read_file(NORVA_FAKE_CLIENT_EXE));
    fs::permissions(app_ / "runtime" / build_.entrypoint, fs::perms::owner_all);
    write_file(app_, "runtime/.norva-runtime.json", write_runtime_receipt({1, build_}).value());
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(root_ / "script.txt")));
    script("");
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  // The native Direct3D 11 engine, its program in the runtime copy being the stand-in too.
  void install_native_d3d11() {
    const std::string package = build_.relativeDir + "/";
    write_file(app_, package + "norva-native-d3d11-v1", "norva-native-d3d11-v1\n");
    write_file(app_, package + "native-d3d11/Tovrel-Native-D3D11.exe", "engine");
    write_file(app_, "runtime/native-d3d11/Tovrel-Native-D3D11.exe", read_file(NORVA_FAKE_CLIENT_EXE));
    fs::permissions(app_ / "runtime" / "native-d3d11" / "Tovrel-Native-D3D11.exe", fs::perms::owner_all);
  }

  // The rules of the stand-in, after the line naming its start log.
  void script(const std::string& rules) {
    write_file(root_, "script.txt", "log " + platform::path_to_utf8(root_ / "start.log") + "\n" + rules);
  }
  // A file for the stand-in to copy; its path as the script names it.
  std::string prepared(const std::string& name, const std::string& content) {
    write_file(prepared_, name, content);
    return platform::path_to_utf8(prepared_ / name);
  }

  std::vector<LoggedStart> starts() const {
    std::vector<LoggedStart> out;
    std::error_code ec;
    if (!fs::exists(root_ / "start.log", ec)) return out;
    std::istringstream in(read_file(root_ / "start.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("start ")) {
        out.emplace_back();
        std::istringstream words(line.substr(6));
        for (std::string word; words >> word;) {
          const size_t eq = word.find('=');
          out.back().fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
      } else if (line.starts_with("cwd=") && !out.empty()) {
        out.back().cwd = line.substr(4);
      } else if (line.starts_with("env ") && !out.empty()) {
        const size_t eq = line.find('=');
        out.back().env[line.substr(4, eq - 4)] = line.substr(eq + 1);
      }
    }
    return out;
  }

  static base::MonotonicTime far_deadline() { return base::monotonic_now() + std::chrono::hours(1); }

  // Runs `run(duration)` under a test clock that passes `duration` only once `file` holds `bytes`
  // bytes, so a worker that writes and then hangs is cut off after its write however slowly it
  // starts. The run's own polls move the clock too, 50 ms each with a real pause of about 1 ms, so a
  // 30-minute duration leaves the worker more than half a minute of real time for its write; keep
  // it well below far_deadline()'s hour, or the hard deadline passes with it.
  template <typename Run>
  auto run_with_deadline_after_write(const fs::path& file, uintmax_t bytes, std::chrono::milliseconds duration,
                                     Run run) {
    base::ScopedTestClock clock;
    std::atomic<bool> ran{false};
    std::thread mover([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      std::error_code ec;
      while (!ran && fs::file_size(file, ec) != bytes && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      clock.advance(duration);
    });
    auto result = run(duration);
    ran = true;
    mover.join();
    return result;
  }

  fs::path root_, app_, data_, prepared_;
  InstalledBuild build_{"1.2.3", "build-7", "versions/build-7", "Tovrel.exe"};
  shared::ProgressWindowState progress_{"calibrando", "", true};
};

// Sets launcher variables for one test and restores them after.
class ScopedVariables {
 public:
  explicit ScopedVariables(std::map<std::string, std::string> values) {
    for (const auto& [name, value] : values) {
      saved_[name] = platform::get_environment_variable(name);
      (void)platform::set_environment_variable(name, value);
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)platform::set_environment_variable(name, *value);
      } else {
#ifdef _WIN32
        ::SetEnvironmentVariableA(name.c_str(), nullptr);
#else
        ::unsetenv(name.c_str());
#endif
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace norva::launcher::test
