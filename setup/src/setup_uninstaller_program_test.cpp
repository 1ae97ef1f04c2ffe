// The shipped setup (test build) in normal mode as a player meets it: a copy installs, the copy the
// install leaves as "Tovrel Uninstall.exe" uninstalls when started on its own, and a program folder
// that another program holds is refused before anything is removed. The per-user folders, the
// program folder and (on Linux) the registry stand-in and the desktop lie in a temporary folder;
// under Wine the uninstall entry, the URL scheme and the desktop are the session's, so these tests
// run with the other registry tests, one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/folders.h"
#include "platform/process.h"
#include "setup/src/setup_install_test_support.h"
#include "setup/src/setup_transaction_uninstall.h"
#include "shared/src/language.h"
#include "testing/test_paths.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;
using namespace std::chrono_literals;

struct Outcome {
  uint32_t status = 999;
  std::string out, err;
  std::string boxes;  // the message boxes the program recorded
};

class UninstallerProgram : public ::testing::Test {
 protected:
  UninstallerProgram() {
    setup_ = read_all(platform::path_from_utf8(NORVA_SETUP_EXE));
    newer_ = patched_launcher(selfcheck_line(kNewerBuild));
    // The carried launcher and a newer one by the same publisher: the install keeps the newer one
    // at its place and starts it with "--repair", which the fake launcher reports.
    const std::string image = read_all(platform::path_from_utf8(NORVA_EMBEDDED_LAUNCHER_FILE));
    write_file(dir_ / "authenticode.txt", base::sha256_hex(image) + " signer " + hex("subject A") + " " + hex("key A") +
                                              "\n" + base::sha256_hex(newer_) + " signer " + hex("subject A") + " " +
                                              hex("key A") + "\n");
    EXPECT_TRUE(platform::create_directories(program()));
    write_program(program() / "Tovrel Launcher.exe", newer_);
  }
  ~UninstallerProgram() override {
    (void)platform::delete_registry_tree(uninstall_key_path(false));
    (void)platform::delete_registry_tree("Software\\Classes\\tovrel");
    (void)platform::remove_file(desktop() / "Tovrel.lnk");
  }

  fs::path program() const { return dir_ / "local" / "Programs" / "Tovrel"; }
  fs::path uninstaller() const { return program() / "Tovrel Uninstall.exe"; }
  fs::path appdata() const { return dir_ / "appdata"; }
  fs::path desktop() const {
#ifdef _WIN32
    return platform::known_folder(platform::KnownFolder::desktop).value_or(dir_ / "no desktop");
#else
    return dir_ / "desktop";
#endif
  }
  fs::path data_file() const {
    return appdata() / "Local" / "Norva" / "Norva Ambervoltic" / "data" / "app" / "settings.json";
  }

  // A copy of the setup program at `path`.
  void place_setup(const fs::path& path) {
    ASSERT_TRUE(platform::create_directories(path.parent_path()));
    write_program(path, setup_);
  }

  // `exe` with no other environment than a player's plus the test's redirections. With `console`
  // false it starts without standard handles, as a double-click starts it (POSIX: the null device).
  Outcome run(const fs::path& exe, std::vector<std::string> arguments, const std::string& dialog,
              const fs::path& working_folder, bool console = true) {
    std::vector<std::string> environment;
    for (const auto& entry : platform::current_environment())
      if (!entry.starts_with("NORVA_") && !entry.starts_with("XDG_CONFIG_HOME=") &&
          !entry.starts_with("XDG_DESKTOP_DIR=") && !entry.starts_with("LOCALAPPDATA="))
        environment.push_back(entry);
    const auto set = [&](std::string_view name, const fs::path& value) {
      environment.push_back(std::string(name) + "=" + platform::path_to_utf8(value));
    };
    set("LOCALAPPDATA", dir_ / "local");
    set("NORVA_TEST_APPDATA", appdata());
    set("XDG_CONFIG_HOME", dir_ / "config");
    set("XDG_DESKTOP_DIR", dir_ / "desktop");
    set("NORVA_TEST_AUTHENTICODE", dir_ / "authenticode.txt");
    set("NORVA_FAKE_LAUNCHER_REPAIRS", dir_ / "repairs");
    set("NORVA_FAKE_LAUNCHER_STARTS", dir_ / "starts");
    set("NORVA_TEST_MESSAGE_BOXES", dir_ / "boxes");
    environment.push_back("NORVA_TEST_TASK_DIALOG=" + dialog);
    environment.push_back(std::string(testing_seam::kSelfcheckTimeVariable) + "=" + kTestSelfcheckMs);
    (void)platform::remove_file(dir_ / "boxes");
    const platform::StdioMode output = console ? platform::StdioMode::pipe : platform::StdioMode::none;
    auto child = platform::start_process({.program = exe,
                                          .arguments = std::move(arguments),
                                          .environment = std::move(environment),
                                          .working_directory = working_folder,
                                          .stdin_mode = console ? platform::StdioMode::null : output,
                                          .stdout_mode = output,
                                          .stderr_mode = output});
    EXPECT_TRUE(child) << child.error().to_string();
    Outcome run;
    if (!child) return run;
    const auto deadline = platform::monotonic_now() + 120s;
    if (child->stdout_pipe) run.out = child->stdout_pipe->read_until(1 << 16, deadline).value_or("?");
    if (child->stderr_pipe) run.err = child->stderr_pipe->read_until(1 << 16, deadline).value_or("?");
    auto status = child->process.wait_until(deadline);
    if (!status || !*status) {
      child->process.kill_and_wait();
      ADD_FAILURE() << "setup did not end";
      return run;
    }
    run.status = **status;
    run.boxes = base::read_file_capped(dir_ / "boxes", 1 << 16).value_or("");
    return run;
  }

  size_t repairs() const {
    const std::string text = base::read_file_capped(dir_ / "repairs", 1 << 16).value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Waits (bounded) until the install's launcher has reported `count` "--repair" starts and every
  // fake launcher start has ended: under Windows a running one would hold its working folder, the
  // program folder.
  void wait_for_launcher(size_t count) {
    const auto deadline = platform::monotonic_now() + 60s;
    while (repairs() < count && platform::monotonic_now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(repairs(), count);
    const std::string starts = base::read_file_capped(dir_ / "starts", 1 << 16).value_or("");
    for (size_t at = 0; at < starts.size();) {
      size_t end = starts.find('\n', at);
      if (end == std::string::npos) end = starts.size();
      if (end > at)
        if (auto started = platform::open_process(static_cast<uint32_t>(std::stoul(starts.substr(at, end - at)))))
          (void)started->wait_until(deadline);
      at = end + 1;
    }
  }

  // The state of an installed program: the launcher kept, the uninstaller a copy of the setup, the
  // shortcut, the uninstall entry and the URL scheme.
  void expect_installed() {
    EXPECT_TRUE(read_all(program() / "Tovrel Launcher.exe") == newer_) << "the launcher was replaced or removed";
    EXPECT_TRUE(read_all(uninstaller()) == setup_) << "the uninstaller is not the setup";
    EXPECT_FALSE(platform::symlink_status(program() / ".uninstaller.previous.exe"));
    EXPECT_TRUE(platform::symlink_status(desktop() / "Tovrel.lnk"));
    EXPECT_EQ(registry_text(uninstall_key_path(false), "DisplayName"), "Tovrel");
    EXPECT_NE(registry_text("Software\\Classes\\tovrel", "URL Protocol"), "<absent>");
  }

  void expect_uninstalled() {
    EXPECT_FALSE(platform::symlink_status(program()));
    EXPECT_TRUE(read_all(program().parent_path() / ".Tovrel-uninstall-old.exe") == setup_);
    EXPECT_FALSE(platform::symlink_status(desktop() / "Tovrel.lnk"));
    EXPECT_EQ(registry_text(uninstall_key_path(false), "DisplayName"), "<absent>");
    EXPECT_EQ(registry_text("Software\\Classes\\tovrel", "URL Protocol"), "<absent>");
  }

  TempDir dir_;
  // The registry stand-in of the Linux build, shared with the programs started.
  ScopedVariable config_{"XDG_CONFIG_HOME", platform::path_to_utf8(dir_ / "config")};
  std::string setup_, newer_;
};

// Started on its own from the program folder (a double-click there), the installed uninstaller
// asks whether to uninstall; Cancel changes nothing and yes uninstalls. The same program under
// another name, or under that name elsewhere, installs.
TEST_F(UninstallerProgram, StartedOnItsOwnItUninstalls) {
  size_t installs = 0;
  for (const fs::path& copy : {program() / "Tovrel Setup.exe", dir_ / "Downloads" / "Tovrel Uninstall.exe"}) {
    SCOPED_TRACE(platform::path_to_utf8(copy));
    place_setup(copy);
    Outcome installed = run(copy, {}, "", copy.parent_path());
    EXPECT_EQ(installed.status, 0u) << installed.err;
    EXPECT_NE(installed.out.find("Tovrel instalado em "), std::string::npos) << installed.out;
    wait_for_launcher(++installs);
    expect_installed();
  }
  (void)platform::remove_file(program() / "Tovrel Setup.exe");

  fs::path started = uninstaller();
#ifdef _WIN32
  // The shell may hand over the path in another case.
  started = program() / "tovrel uninstall.exe";
#endif
  Outcome cancelled = run(started, {}, "0 2 0", program());
  EXPECT_EQ(cancelled.status, 0u) << cancelled.err;
  EXPECT_EQ(cancelled.out, "");
  EXPECT_EQ(cancelled.boxes, "");
  expect_installed();

  Outcome confirmed = run(started, {}, "0 1001 0", program());
  EXPECT_EQ(confirmed.status, 0u) << confirmed.err;
  const std::string notice(uninstall_dialog_texts(shared::resolve_language())[6]);
  EXPECT_EQ(confirmed.out, notice + "\n");
  EXPECT_EQ(confirmed.boxes, "Tovrel\n" + notice + std::string(1, '\0'));
  expect_uninstalled();
  EXPECT_EQ(repairs(), installs);
}

#ifdef _WIN32
// Another program working in the program folder (Windows cannot move or remove a process's
// working folder): the uninstall says so with everything still in place, and goes through once
// that program has ended. Linux lets a working folder go; the sandbox tests cover that host.
TEST_F(UninstallerProgram, FolderAnotherProgramWorksInIsRefusedBeforeAnything) {
  place_setup(dir_ / "Tovrel Setup.exe");
  Outcome installed = run(dir_ / "Tovrel Setup.exe", {}, "", dir_.path());
  ASSERT_EQ(installed.status, 0u) << installed.err;
  wait_for_launcher(1);
  ASSERT_TRUE(platform::create_directories(data_file().parent_path()));
  write_file(data_file(), "{}");

  auto holder = platform::start_process({.program = platform::path_from_utf8(NORVA_PLATFORM_TEST_CHILD),
                                         .arguments = {"hold-lock", platform::path_to_utf8(dir_ / "holder.lock")},
                                         .working_directory = program(),
                                         .stdin_mode = platform::StdioMode::pipe,
                                         .stdout_mode = platform::StdioMode::pipe});
  ASSERT_TRUE(holder) << holder.error().to_string();
  ASSERT_EQ(holder->stdout_pipe->read_until(6, platform::monotonic_now() + 30s).value_or(""), "locked");

  // From Apps & features, without a console, the box asking to close Tovrel; data asked to go too.
  Outcome refused = run(uninstaller(), {"--uninstall"}, "0 1001 1", dir_.path(), false);
  holder->stdin_pipe->close();
  (void)holder->process.wait_until(platform::monotonic_now() + 30s);
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.boxes.find("NRV-SETUP-002"), std::string::npos) << refused.boxes;
  expect_installed();
  EXPECT_EQ(read_all(data_file()), "{}");
  EXPECT_EQ(platform::list_directory(program().parent_path()).value_or(std::vector<platform::DirEntry>{}).size(), 1u);

  Outcome retried = run(uninstaller(), {"--uninstall"}, "0 1001 1", dir_.path());
  EXPECT_EQ(retried.status, 0u) << retried.err;
  expect_uninstalled();
  EXPECT_FALSE(platform::symlink_status(data_file()));
}
#endif

}  // namespace
}  // namespace norva::setup
