// Normal mode in a test: the per-user folders under a temporary root (NORVA_TEST_APPDATA), the
// registry stand-in per test on POSIX, a scripted task dialog, a launcher that reports its
// "--repair" start, and a stand-in for the running setup.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "setup/src/setup_install_test_support.h"
#include "shared/src/progress_window.h"

namespace norva::setup::test {

// Base fixture for normal mode. The constructor provides a signed launcher image, a file standing
// for the running setup and services that do not really wait; tests pass services_ and layout() to
// the code they check.
class NormalModeSetup : public ::testing::Test {
 protected:
  NormalModeSetup() {
    image_ = patched_launcher(selfcheck_line(kReferenceBuild));
    script_.signer(image_, "subject A", "key A");
    EXPECT_TRUE(platform::create_directories(dir_ / "local" / "Programs"));
    write_file(setup_exe_, "the running setup");
    // Records each requested pause instead of sleeping, so tests can compare the waits without
    // spending the time.
    services_.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    services_.executable_path = [this]() -> base::Result<fs::path> { return setup_exe_; };
    (void)platform::take_recorded_message_boxes();
  }
  // Runs before the members are destroyed, so the test's variables still apply while the keys are
  // removed. Failures are ignored, as a test may not have created them.
  ~NormalModeSetup() override {
    (void)platform::delete_registry_tree(uninstall_key_path(false));
    (void)platform::delete_registry_tree("Software\\Classes\\tovrel");
  }

  fs::path program() const { return dir_ / "local" / "Programs" / "Tovrel"; }
  fs::path launcher() const { return program() / "Tovrel Launcher.exe"; }
  fs::path appdata() const { return dir_ / "appdata"; }
  fs::path lock_file() const {
    return appdata() / "Local" / "Norva" / "Norva Ambervoltic" / "data" / "launcher" / "launcher.lock";
  }
  InstallLayout layout() const { return {program(), dir_ / "desktop", uninstall_key_path(false), false}; }

  // The "--repair" starts reported so far, waiting (bounded) for `count` of them.
  std::string repairs(size_t count) const {
    // Each start is one line, so line feeds are counted. After 60 seconds the text is returned as
    // it is, possibly with fewer than count lines, and the caller's comparison then fails. A
    // missing file reads as "", so a count of 0 returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto text = base::read_file_capped(dir_ / "repairs", 1 << 16).value_or("");
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count ||
          std::chrono::steady_clock::now() > deadline)
        return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Must stay first: the initialisers below build paths from it, the one for lock_ through
  // lock_file().
  TempDir dir_;
  ScopedVariable appdata_{"NORVA_TEST_APPDATA", platform::path_to_utf8(dir_ / "appdata")};
  ScopedVariable config_{"XDG_CONFIG_HOME", platform::path_to_utf8(dir_ / "config")};
  ScopedVariable repairs_{"NORVA_FAKE_LAUNCHER_REPAIRS", platform::path_to_utf8(dir_ / "repairs")};
  ScopedVariable lock_{"NORVA_FAKE_LAUNCHER_LOCK", platform::path_to_utf8(lock_file())};
  ScopedVariable dialog_{"NORVA_TEST_TASK_DIALOG", ""};
  ScopedVariable selfcheck_time_{testing_seam::kSelfcheckTimeVariable, kTestSelfcheckMs};
  ScriptedAuthenticode script_{dir_ / "authenticode.txt"};
  fs::path setup_exe_ = dir_ / "running-setup.exe";
  std::string image_;
  SetupServices services_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace norva::setup::test
