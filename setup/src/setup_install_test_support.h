// The sandbox install fixture: a carried image, older, newer and equal-version launchers signed by
// the image's publisher (scripted verdicts), a stand-in for the running setup, and the checks of
// the end state.
#pragma once

#include <chrono>
#include <vector>

#include "base/crypto/token.h"
#include "platform/registry.h"
#include "setup/src/setup_test_support.h"
#include "setup/src/setup_transaction.h"

namespace norva::setup::test {

inline constexpr std::string_view kOlderBuild = "windows-x86_64-ambervoltic-beta-launcher-0.1.1-aaaaaaaaaaaa";
inline constexpr std::string_view kNewerBuild = "windows-x86_64-ambervoltic-beta-launcher-0.2.0-bbbbbbbbbbbb";

inline std::string patched_launcher(const std::string& output) {
  auto patched = testing_support::patch_fake_launcher(fake_launcher_program(), {output});
  EXPECT_TRUE(patched);
  return patched.value_or("");
}

// Letters and digits that no other test running at once picks.
inline std::string unique_key_suffix() {
  std::string id = base::new_prefixed_id("t");
  return id.substr(id.find('_') + 1);
}

class SandboxInstall : public ::testing::Test {
 protected:
  SandboxInstall() {
    image_ = patched_launcher(selfcheck_line(kReferenceBuild));
    older_ = patched_launcher(selfcheck_line(kOlderBuild));
    newer_ = patched_launcher(selfcheck_line(kNewerBuild));
    // The image's version in other bytes.
    same_other_ = patched_launcher("norva-ambervoltic-launcher-selfcheck-ok " + std::string(kReferenceBuild) + "\r\n");
    for (const std::string* launcher : {&image_, &older_, &newer_, &same_other_})
      script_.signer(*launcher, "subject A", "key A");
    write_file(setup_exe_, "the running setup");
    EXPECT_TRUE(platform::create_directories(program()));
    services_.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    services_.executable_path = [this]() -> base::Result<fs::path> { return setup_exe_; };
  }

  fs::path program() const { return dir_ / "programs" / "Tovrel"; }
  fs::path installed() const { return program() / "Tovrel Launcher.exe"; }
  bool exists(std::string_view name) const {
    return platform::symlink_status(program() / platform::path_from_utf8(std::string(name))).has_value();
  }
  InstallLayout layout() const { return {program(), dir_ / "desktop", uninstall_key_path(true), true}; }
  SetupResult<> install() { return install_transaction(layout(), as_bytes(image_), services_); }

  // Which of the fixture's launchers a file holds, so a failure prints a name and not a program.
  std::string name_of(const std::string& bytes) const {
    if (bytes == image_) return "image";
    if (bytes == older_) return "older";
    if (bytes == newer_) return "newer";
    if (bytes == same_other_) return "same_other";
    if (bytes == damaged_) return "damaged";
    return "other bytes";
  }
  std::string which(const fs::path& path) const {
    if (!platform::symlink_status(path)) return "absent";
    return name_of(read_all(path));
  }

  void expect_installed(const std::string& launcher, std::string_view version) {
    EXPECT_EQ(which(installed()), name_of(launcher));
    for (std::string_view name : {".launcher.new", ".launcher.rollback.exe", ".launcher.payload.exe",
                                  ".uninstaller.new", ".uninstaller.previous.exe"})
      EXPECT_FALSE(exists(name)) << name;
    EXPECT_EQ(read_all(program() / "Tovrel Uninstall.exe"), "the running setup");
    const std::string path = platform::path_to_utf8(installed());
    EXPECT_EQ(read_all(dir_ / "desktop" / "Tovrel.lnk"), path);
    EXPECT_EQ(read_all(program() / "protocol-tovrel.txt"), "tovrel:// -> " + path);
    auto display_version = platform::read_registry_value(uninstall_key_path(true), "DisplayVersion");
    EXPECT_EQ(display_version.value_or(platform::RegistryValue(std::string("?"))),
              platform::RegistryValue(std::string(version)));
  }

  // An empty program folder, with `old` at the launcher's name unless it is empty.
  void reset_sandbox(const std::string& old) {
    (void)platform::remove_tree(dir_ / "programs");
    (void)platform::remove_tree(dir_ / "desktop");
    ASSERT_TRUE(platform::create_directories(program()));
    if (!old.empty()) write_program(installed(), old);
  }

  // After a failure or a crash: the old file or the new launcher (a fresh install: none or the new).
  void expect_old_or_new(const std::string& old) {
    if (!platform::symlink_status(installed())) {
      EXPECT_TRUE(old.empty()) << "the launcher is gone";
      return;
    }
    const std::string now = which(installed());
    EXPECT_TRUE(now == "image" || (!old.empty() && now == name_of(old))) << now;
  }

  TempDir dir_;
  ScopedVariable config_{"XDG_CONFIG_HOME", platform::path_to_utf8(dir_ / "config")};
  ScopedVariable selfcheck_time_{testing_seam::kSelfcheckTimeVariable, kTestSelfcheckMs};
  // Tests running at once under Wine share one registry: the sandbox key is this test's own.
  ScopedVariable sandbox_key_{testing_seam::kSandboxKeyVariable, unique_key_suffix()};
  StartCounter counter_{dir_ / "starts"};
  ScriptedAuthenticode script_{dir_ / "authenticode.txt"};
  fs::path setup_exe_ = dir_ / "running-setup.exe";
  std::string image_, older_, newer_, same_other_;
  std::string damaged_ = "MZ a launcher damaged on disk";  // fails verification
  SetupServices services_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace norva::setup::test
