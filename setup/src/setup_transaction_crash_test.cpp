// The shipped setup (test build) ended at a chosen file operation, as by a crash: the launcher is
// the old or the new one, and a clean run afterwards finishes the install.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <tuple>

#include "platform/fault_injection.h"
#include "platform/process.h"
#include "setup/src/setup_install_test_support.h"
#include "testing/test_paths.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;
using namespace std::chrono_literals;

class SandboxCrash : public ::testing::Test {
 protected:
  SandboxCrash() {
    image_ = read_all(platform::path_from_utf8(NORVA_EMBEDDED_LAUNCHER_FILE));
    older_ = patched_launcher(selfcheck_line(kOlderBuild));
    // The carried launcher and an older one by its publisher.
    script_ = base::sha256_hex(image_) + " signer " + hex("subject A") + " " + hex("key A") + "\n" +
              base::sha256_hex(older_) + " signer " + hex("subject A") + " " + hex("key A") + "\n";
    write_file(dir_ / "authenticode.txt", script_);
  }

  fs::path programs() const { return dir_ / "sandbox" / "programs"; }
  fs::path program() const { return programs() / "Tovrel"; }
  fs::path installed() const { return program() / "Tovrel Launcher.exe"; }
  fs::path uninstaller() const { return program() / "Tovrel Uninstall.exe"; }
  fs::path shortcut() const { return dir_ / "sandbox" / "desktop" / "Tovrel.lnk"; }
  fs::path user_data() const { return dir_ / "sandbox" / "user-data"; }
  // The uninstall entry the programs run here write: the sandbox key with this test's suffix.
  std::string entry_key() const { return uninstall_key_path(true) + key_suffix_; }

  // What lies beside the program folder, by name.
  std::vector<std::string> beside_program() const {
    std::vector<std::string> names;
    for (const auto& entry : platform::list_directory(programs()).value_or(std::vector<platform::DirEntry>{}))
      names.push_back(platform::path_to_utf8(entry.name));
    std::sort(names.begin(), names.end());
    return names;
  }

  // The launcher at its place, the shortcut, the uninstall entry and the URL scheme pointing at
  // it, the uninstaller present, and nothing but the folder and an earlier uninstaller beside it.
  void expect_working_install() {
    EXPECT_EQ(which(installed()), "image");
    EXPECT_TRUE(read_all(uninstaller()) == read_all(platform::path_from_utf8(NORVA_SETUP_EXE)))
        << "the uninstaller is not the setup";
    EXPECT_EQ(read_all(shortcut()), platform::path_to_utf8(installed()));
    EXPECT_EQ(read_all(program() / "protocol-tovrel.txt"), "tovrel:// -> " + platform::path_to_utf8(installed()));
    EXPECT_EQ(registry_text(entry_key(), "DisplayIcon"), platform::path_to_utf8(installed()));
    EXPECT_EQ(registry_text(entry_key(), "UninstallString"),
              "\"" + platform::path_to_utf8(uninstaller()) + "\" --uninstall");
    for (const std::string& name : beside_program())
      EXPECT_TRUE(name == "Tovrel" || name == ".Tovrel-uninstall-old.exe") << name;
  }

  // Nothing of the install left but the uninstaller that moved out of the folder.
  void expect_finished_uninstall() {
    EXPECT_FALSE(platform::symlink_status(program()));
    EXPECT_FALSE(platform::symlink_status(shortcut()));
    EXPECT_FALSE(platform::symlink_status(user_data()));
    EXPECT_EQ(registry_text(entry_key(), "DisplayName"), "<absent>");
    for (const std::string& name : beside_program()) EXPECT_EQ(name, ".Tovrel-uninstall-old.exe");
  }

  std::string which(const fs::path& path) const {
    if (!platform::symlink_status(path)) return "absent";
    const std::string bytes = read_all(path);
    return bytes == image_ ? "image" : bytes == older_ ? "older" : "other bytes";
  }

  void reset(bool upgrade) {
    (void)platform::remove_tree(dir_ / "sandbox");
    ASSERT_TRUE(platform::create_directories(program()));
    if (upgrade) write_program(installed(), older_);
  }

  // The setup's exit code; `crash` names the operation that ends it ("" for none).
  uint32_t run_setup_program(const std::string& crash, std::vector<std::string> extra = {},
                             const fs::path& program_file = platform::path_from_utf8(NORVA_SETUP_EXE),
                             std::optional<fs::path> working_folder = std::nullopt) {
    std::vector<std::string> environment;
    for (const auto& entry : platform::current_environment()) {
      if (entry.starts_with("NORVA_TEST_") || entry.starts_with("XDG_CONFIG_HOME=")) continue;
      environment.push_back(entry);
    }
    environment.push_back("NORVA_TEST_AUTHENTICODE=" + platform::path_to_utf8(dir_ / "authenticode.txt"));
    environment.push_back("XDG_CONFIG_HOME=" + platform::path_to_utf8(dir_ / "config"));
    environment.push_back(std::string(testing_seam::kSelfcheckTimeVariable) + "=" + kTestSelfcheckMs);
    environment.push_back(std::string(testing_seam::kSandboxKeyVariable) + "=" + key_suffix_);
    if (!crash.empty()) environment.push_back(std::string(platform::faults::kCrashVariable) + "=" + crash);
    std::vector<std::string> arguments = {"--sandbox", platform::path_to_utf8(dir_ / "sandbox")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto child = platform::start_process({.program = program_file,
                                          .arguments = arguments,
                                          .environment = environment,
                                          .working_directory = working_folder,
                                          .stdin_mode = platform::StdioMode::null,
                                          .stdout_mode = platform::StdioMode::null,
                                          .stderr_mode = platform::StdioMode::pipe});
    EXPECT_TRUE(child) << child.error().to_string();
    if (!child) return 999;
    auto status = child->process.wait_until(platform::monotonic_now() + 120s);
    if (!status || !*status) {
      child->process.kill_and_wait();
      ADD_FAILURE() << "setup did not end";
      return 999;
    }
    // Its one error line, read once it has ended (a line fits in the pipe).
    errors_ = child->stderr_pipe->read_until(4096, platform::monotonic_now() + 10s).value_or("(unreadable)");
    return **status;
  }

  // Crashed (true) or ran to its end without reaching the point (false).
  bool crash_and_recover(bool upgrade, const std::string& crash) {
    SCOPED_TRACE(std::string(upgrade ? "upgrade " : "fresh ") + crash);
    reset(upgrade);
    const uint32_t status = run_setup_program(crash);
    if (status == 0) return false;
    EXPECT_EQ(status, static_cast<uint32_t>(platform::faults::kCrashExitCode)) << errors_;
    const std::string now = which(installed());
    EXPECT_TRUE(now == "image" || (upgrade ? now == "older" : now == "absent")) << now;
    EXPECT_EQ(run_setup_program(""), 0u) << errors_;
    EXPECT_EQ(which(installed()), "image");
    for (std::string_view name : {".launcher.new", ".launcher.rollback.exe", ".launcher.payload.exe",
                                  ".uninstaller.new", ".uninstaller.previous.exe"})
      EXPECT_FALSE(platform::symlink_status(program() / platform::path_from_utf8(std::string(name)))) << name;
    const std::string previous = which(program() / ".launcher.previous.exe");
    EXPECT_TRUE(previous == "absent" || (upgrade && previous == "older")) << previous;
    EXPECT_EQ(read_all(dir_ / "sandbox" / "desktop" / "Tovrel.lnk"), platform::path_to_utf8(installed()));
    return status == static_cast<uint32_t>(platform::faults::kCrashExitCode);
  }

  TempDir dir_;
  // The registry stand-in of the Linux build, shared with the programs started.
  ScopedVariable config_{"XDG_CONFIG_HOME", platform::path_to_utf8(dir_ / "config")};
  std::string image_, older_, script_;
  std::string errors_;  // what the last setup run wrote to its error stream
  std::string key_suffix_ = unique_key_suffix();
};

#ifdef _WIN32
TEST_F(SandboxCrash, EveryPhaseOfFreshInstallAndUpgrade) {
  // Wine starts processes slowly: one point per phase (payload, staging, rollback copy,
  // activation, uninstaller, settling and cleanup).
  const std::vector<std::string> crashes = {"write:1", "write:2", "write:3",  "flush:2", "move:1",
                                            "write:4", "move:2",  "remove:3", "create:4"};
  for (bool upgrade : {false, true}) {
    for (const auto& crash : crashes) (void)crash_and_recover(upgrade, crash);
  }
}
#else
// Every operation of one kind in turn, for a fresh install or an upgrade. One test per pair and
// quarter of the points (every fourth one from a start), so the sweep spreads over the test
// runner's jobs and no single test nears its time limit under the sanitizers on a small machine.
constexpr int kSweepStride = 4;

class SandboxCrashSweep : public SandboxCrash,
                          public ::testing::WithParamInterface<std::tuple<bool, std::string_view, int> > {};

TEST_P(SandboxCrashSweep, EveryPointRecovers) {
  const auto [upgrade, point, first] = GetParam();
  int crashed = 0;
  // A point the run does not reach means no later one is reached either.
  for (int n = first; crash_and_recover(upgrade, std::string(point) + ":" + std::to_string(n)); n += kSweepStride) {
    ++crashed;
    if (HasFailure()) return;
  }
  // Every install writes, moves and creates: the first point of those kinds is always reached.
  if (first == 1 && (point == "write" || point == "move" || point == "create")) {
    EXPECT_GT(crashed, 0) << point;
  }
}

INSTANTIATE_TEST_SUITE_P(FreshAndUpgrade, SandboxCrashSweep,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values("write", "flush", "move", "copy", "remove", "create"),
                                            ::testing::Range(1, 1 + kSweepStride)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "upgrade_" : "fresh_") +
                                  std::string(std::get<1>(info.param)) + "_" + std::to_string(std::get<2>(info.param));
                         });
#endif

// A damaged launcher is moved aside, then the new one moved in: killed between the two moves, the
// launcher's name is empty, and the next run activates the staged copy and keeps the damaged file
// as the older copy.
TEST_F(SandboxCrash, DamagedLauncherKilledBetweenItsTwoMoves) {
  reset(false);
  write_program(installed(), "MZ a launcher damaged on disk");
  EXPECT_EQ(run_setup_program("move:2"), static_cast<uint32_t>(platform::faults::kCrashExitCode));
  EXPECT_EQ(which(installed()), "absent");
  EXPECT_EQ(which(program() / ".launcher.new"), "image");
  EXPECT_EQ(run_setup_program(""), 0u) << errors_;
  EXPECT_EQ(which(installed()), "image");
  EXPECT_EQ(read_all(program() / ".launcher.previous.exe"), "MZ a launcher damaged on disk");
  for (std::string_view name : {".launcher.new", ".launcher.rollback.exe", ".launcher.payload.exe"})
    EXPECT_FALSE(platform::symlink_status(program() / platform::path_from_utf8(std::string(name)))) << name;
}

// The installed uninstaller moves itself out of the program folder, also when it works inside it
// (a double-click there): Windows cannot remove a process's working folder.
TEST_F(SandboxCrash, RunningUninstallerEndsNextToTheRemovedFolder) {
  for (bool from_inside : {false, true}) {
    SCOPED_TRACE(from_inside ? "working in the program folder" : "working elsewhere");
    reset(false);
    ASSERT_EQ(run_setup_program(""), 0u) << errors_;
    ASSERT_EQ(which(installed()), "image");
    ASSERT_TRUE(platform::create_directories(dir_ / "sandbox" / "user-data" / "a" / "b"));
    std::optional<fs::path> working;
    if (from_inside) working = program();
    EXPECT_EQ(run_setup_program("", {"--uninstall", "--remove-user-data"}, program() / "Tovrel Uninstall.exe", working),
              0u)
        << errors_;
    EXPECT_FALSE(platform::symlink_status(program()));
    EXPECT_FALSE(platform::symlink_status(dir_ / "sandbox" / "user-data"));
    EXPECT_EQ(read_all(dir_ / "sandbox" / "programs" / ".Tovrel-uninstall-old.exe"),
              read_all(platform::path_from_utf8(NORVA_SETUP_EXE)));
  }
}

// ---- uninstall -----------------------------------------------------------------------------------

// The installed uninstaller, started in its own folder as a double-click there starts it, ended at
// each move or removal of its run. Whatever it left, one more run of the setup gives the player a
// working install or a finished uninstall, never a folder under the name of the uninstall's check.
enum class NextRun { install, uninstall };

class SandboxUninstallCrash : public SandboxCrash,
                              public ::testing::WithParamInterface<std::tuple<NextRun, std::string_view> > {
 protected:
  // Crashed (true) or ran to its end without reaching the point (false).
  bool crash_uninstall_and_run_again(NextRun next, const std::string& crash) {
    SCOPED_TRACE((next == NextRun::install ? "then install, " : "then uninstall, ") + crash);
    reset(false);
    if (run_setup_program("") != 0u) {
      ADD_FAILURE() << "install: " << errors_;
      return false;
    }
    EXPECT_TRUE(platform::create_directories(user_data() / "a"));
    write_file(user_data() / "a" / "settings.json", "{}");
    const std::vector<std::string> uninstall = {"--uninstall", "--remove-user-data"};
    const uint32_t status = run_setup_program(crash, uninstall, uninstaller(), program());
    if (status == 0) return false;
    EXPECT_EQ(status, static_cast<uint32_t>(platform::faults::kCrashExitCode)) << errors_;

    // Until the removals begin (the shortcut is the first to go) the launcher is at its place, or
    // with its folder under the check's name while the place is empty.
    if (platform::symlink_status(shortcut())) {
      size_t aside = 0;
      for (const std::string& name : beside_program())
        if (name.starts_with(".Tovrel-check_")) {
          ++aside;
          EXPECT_EQ(which(programs() / platform::path_from_utf8(name) / "Tovrel Launcher.exe"), "image");
        }
      EXPECT_EQ(which(installed()), aside == 0 ? "image" : "absent");
    }

    if (next == NextRun::install) {
      EXPECT_EQ(run_setup_program(""), 0u) << errors_;
      expect_working_install();
    } else {
      // From the uninstall entry when its uninstaller is there, else from the downloaded setup.
      const bool entry = platform::symlink_status(uninstaller()).has_value();
      const fs::path program_file = entry ? uninstaller() : platform::path_from_utf8(NORVA_SETUP_EXE);
      EXPECT_EQ(run_setup_program("", uninstall, program_file), 0u) << errors_;
      expect_finished_uninstall();
    }
    return true;
  }
};

TEST_P(SandboxUninstallCrash, EveryMoveAndRemovalRecovers) {
  const auto [next, point] = GetParam();
  int crashed = 0;
  // A point the run does not reach means no later one is reached either.
  for (int n = 1; crash_uninstall_and_run_again(next, std::string(point) + ":" + std::to_string(n)); ++n) {
    ++crashed;
    if (HasFailure()) return;
  }
  // The check alone moves three times and the uninstall removes the folder.
  EXPECT_GE(crashed, point == "move" ? 3 : 1);
}

INSTANTIATE_TEST_SUITE_P(NextRun, SandboxUninstallCrash,
                         ::testing::Combine(::testing::Values(NextRun::install, NextRun::uninstall),
                                            ::testing::Values("move", "remove")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == NextRun::install ? "install_" : "uninstall_") +
                                  std::string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace norva::setup
