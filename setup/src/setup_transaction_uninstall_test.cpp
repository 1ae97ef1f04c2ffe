#include "setup/src/setup_transaction_uninstall.h"

#include <gtest/gtest.h>

#include "norva/build_config.h"
#include "platform/credentials.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/task_dialog.h"
#include "setup/src/setup_normal_test_support.h"
#include "setup/src/setup_transaction_errors.h"
#include "shared/src/application_folders.h"
#include "testing/test_paths.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;
using namespace std::chrono_literals;

TEST(SavedSessionCredential, Table) {
  const std::string suffix = std::string(config::kSiblingDomain) + ".ambervoltic";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"identity-session-v1." + suffix, true},
      {"identity-session-v1.player_1-x." + suffix, true},
      {"identity-session-v1." + std::string(32, 'a') + "." + suffix, true},
      {"identity-session-v1." + std::string(33, 'a') + "." + suffix, false},
      {"identity-session-v1.a.b." + suffix, false},
      {"identity-session-v1.." + suffix, false},
      {"identity-session-v1.a+b." + suffix, false},
      {"identity-session-v2.a." + suffix, false},
      {"identity-session-v1.a." + suffix + ".x", false},
      {"identity-session-v1.a.other.ambervoltic", false},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(is_saved_session_credential(target), expected) << target;
}

TEST(RemoveUserData, RefusesShallowOrRelativeTargetsBeforeAnything) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "a" / "b" / "c"));
#ifdef _WIN32
  const std::vector<std::string> refused = {"C:\\", "C:\\Users", "C:\\Users\\x\\..\\y", "relative\\a\\b\\c"};
#else
  const std::vector<std::string> refused = {"/", "/home", "/home/x", "/home/x/../y", "relative/a/b/c"};
#endif
  for (const auto& target : refused) {
    auto result = remove_user_data({dir / "a" / "b" / "c", platform::path_from_utf8(target)}, false);
    EXPECT_EQ(result, setup_fail("alvo de dados locais recusado por seguranca: " + target));
  }
  EXPECT_TRUE(fs::exists(dir / "a" / "b" / "c"));  // checked before anything went
  EXPECT_EQ(remove_user_data({dir / "a" / "b" / "c", dir / "a" / "missing"}, false), SetupResult<>());
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c"));
}

// ---- sandbox -----------------------------------------------------------------------------------

// What the system says of a folder another program holds.
base::OsError held_folder_error() {
#ifdef _WIN32
  return {32, base::OsErrorKind::sharing_violation, "in use"};
#else
  return {16, base::OsErrorKind::sharing_violation, "in use"};
#endif
}

class SandboxUninstall : public SandboxInstall {
 protected:
  SetupResult<> uninstall(bool remove_data) {
    return run_uninstall(
        layout(), {.uninstall = true, .remove_user_data_requested = remove_data, .sandbox = dir_.path()}, services_);
  }

  // Installed, with the player's data, and run as the uninstaller in the program folder.
  void install_with_data_as_the_uninstaller() {
    services_.executable_path = [this]() -> base::Result<fs::path> { return setup_exe_; };
    auto done = install();
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(platform::create_directories(dir_ / "user-data"));
    write_file(dir_ / "user-data" / "settings.json", "{}");
    services_.executable_path = [this]() -> base::Result<fs::path> { return program() / "Tovrel Uninstall.exe"; };
  }

  // One more run of the setup as the program makes it: an install, or an uninstall with the data.
  SetupResult<> run_again(bool uninstall) {
    std::vector<std::string> arguments = {"--sandbox", platform::path_to_utf8(dir_.path())};
    if (uninstall) arguments.insert(arguments.end(), {"--uninstall", "--remove-user-data"});
    const SetupEnvironment environment{arguments, [](std::string_view) { return std::optional<std::string>(); },
                                       [] { return base::Result<fs::path>(base::fail("no desktop in sandbox mode")); },
                                       services_};
    ::testing::internal::CaptureStdout();
    auto result = run_setup(environment, as_bytes(image_));
    (void)::testing::internal::GetCapturedStdout();
    return result;
  }

  // What lies beside the program folder, by name.
  std::vector<std::string> beside_program() const {
    std::vector<std::string> names;
    for (const auto& entry : platform::list_directory(dir_ / "programs").value_or(std::vector<platform::DirEntry>{}))
      names.push_back(platform::path_to_utf8(entry.name));
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folders under the name of the uninstall's folder check.
  std::vector<fs::path> check_folders() const {
    std::vector<fs::path> folders;
    for (const std::string& name : beside_program())
      if (name.starts_with(".Tovrel-check_")) folders.push_back(dir_ / "programs" / platform::path_from_utf8(name));
    return folders;
  }

  // Nothing of the install or the player's data left but the uninstaller that moved out.
  void expect_uninstalled() {
    EXPECT_FALSE(platform::symlink_status(program()));
    EXPECT_FALSE(platform::symlink_status(dir_ / "desktop" / "Tovrel.lnk"));
    EXPECT_FALSE(platform::symlink_status(dir_ / "user-data"));
    EXPECT_FALSE(platform::read_registry_value(uninstall_key_path(true), "DisplayName"));
    for (const std::string& name : beside_program()) EXPECT_EQ(name, ".Tovrel-uninstall-old.exe");
  }

  // The install as it was, uninstaller and entry included, and nothing beside the program folder.
  void expect_install_in_place() {
    for (const fs::path& kept : {installed(), program() / "protocol-tovrel.txt", dir_ / "desktop" / "Tovrel.lnk"})
      EXPECT_TRUE(platform::symlink_status(kept)) << platform::path_to_utf8(kept);
    EXPECT_EQ(read_all(program() / "Tovrel Uninstall.exe"), "the running setup");
    EXPECT_EQ(platform::list_directory(dir_ / "programs").value_or(std::vector<platform::DirEntry>{}).size(), 1u);
    EXPECT_TRUE(platform::read_registry_value(uninstall_key_path(true), "DisplayName"));
  }
};

TEST_F(SandboxUninstall, WithAndWithoutUserData) {
  for (bool remove_data : {false, true}) {
    SCOPED_TRACE(remove_data);
    {
      auto done = install();
      ASSERT_TRUE(done) << done.error();
    }
    ASSERT_TRUE(platform::create_directories(dir_ / "user-data" / "a" / "b"));
    write_file(dir_ / "user-data" / "a" / "b" / "settings.json", "{}");
    ::testing::internal::CaptureStdout();
    {
      auto done = uninstall(remove_data);
      ASSERT_TRUE(done) << done.error();
    }
    const std::string notice = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(notice, std::string(uninstall_dialog_texts(shared::resolve_language())[remove_data ? 7 : 6]) + "\n");
    EXPECT_FALSE(fs::exists(program()));
    EXPECT_FALSE(fs::exists(dir_ / "desktop" / "Tovrel.lnk"));
    EXPECT_FALSE(platform::read_registry_value(uninstall_key_path(true), "DisplayName"));
    EXPECT_EQ(fs::exists(dir_ / "user-data" / "a" / "b" / "settings.json"), !remove_data);
  }
  EXPECT_TRUE(platform::take_recorded_task_dialogs().empty());  // no dialog in sandbox mode
}

TEST_F(SandboxUninstall, ProgramFolderAlreadyGoneIsDone) {
  (void)platform::remove_tree(dir_ / "programs");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(uninstall(false), SetupResult<>());
  (void)::testing::internal::GetCapturedStdout();
}

// A link or junction above the program folder: the uninstall refuses before it removes anything,
// so nothing in the link's target goes.
TEST_F(SandboxUninstall, LinkAboveTheProgramFolderIsRefusedBeforeAnything) {
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  ASSERT_TRUE(platform::create_directories(dir_ / "user-data"));
  write_file(dir_ / "user-data" / "settings.json", "{}");
  // The same program folder, now reached through a link.
  ASSERT_TRUE(platform::rename_no_replace(dir_ / "programs", dir_ / "elsewhere"));
  if (!make_folder_link(dir_ / "elsewhere", dir_ / "programs")) GTEST_SKIP() << "folder links unavailable";
  EXPECT_EQ(uninstall(true), setup_fail("pasta do Setup contem redirecionamento ou arquivo"));
  const fs::path target = dir_ / "elsewhere" / "Tovrel";
  for (const fs::path& kept :
       {target / "Tovrel Launcher.exe", target / "Tovrel Uninstall.exe", target / "protocol-tovrel.txt",
        dir_ / "desktop" / "Tovrel.lnk", dir_ / "user-data" / "settings.json"})
    EXPECT_TRUE(platform::symlink_status(kept)) << platform::path_to_utf8(kept);
}

TEST_F(SandboxUninstall, RunningUninstallerMovesOutOfTheFolder) {
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  write_file(dir_ / "programs" / ".Tovrel-uninstall-old.exe", "from an earlier uninstall");
  services_.executable_path = [this]() -> base::Result<fs::path> { return program() / "Tovrel Uninstall.exe"; };
  ::testing::internal::CaptureStdout();
  {
    auto done = uninstall(false);
    ASSERT_TRUE(done) << done.error();
  }
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_all(dir_ / "programs" / ".Tovrel-uninstall-old.exe"), "the running setup");
  EXPECT_FALSE(fs::exists(program()));
}

// A folder another program holds (on Windows, the working folder of another process) can neither
// move nor go, though the files in it can. The uninstall finds that out before it removes
// anything, so the player can close that program and try again with everything in place.
TEST_F(SandboxUninstall, FolderThatCannotGoIsRefusedBeforeAnything) {
  ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
  const base::OsError held = held_folder_error();
  {
    platform::faults::ScopedFaultHook hook(
        [&](platform::faults::FaultPoint point, const fs::path& path) -> std::optional<base::OsError> {
          if ((point == platform::faults::FaultPoint::move || point == platform::faults::FaultPoint::remove) &&
              path == program())
            return held;
          return std::nullopt;
        });
    auto refused = uninstall(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "nao foi possivel remover a pasta do programa: in use (os error " + std::to_string(held.code) + ")");
    EXPECT_NE(describe_setup_error(refused.error()).find("NRV-SETUP-002"), std::string::npos);
  }
  expect_install_in_place();
  EXPECT_TRUE(platform::symlink_status(dir_ / "user-data" / "settings.json"));

  // Once the folder is free the same uninstall goes through.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(uninstall(true), SetupResult<>());
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(platform::symlink_status(program()));
  EXPECT_FALSE(platform::symlink_status(dir_ / "user-data"));
}

bool is_check_folder_path(const fs::path& path) {
  return platform::path_to_utf8(path.filename()).starts_with(".Tovrel-check_");
}

// The check's move back fails however long it is tried: the uninstall stops there with the
// folder's error, nothing removed, the whole folder (its uninstaller too) under the check's name.
// The next run of the setup, an install or an uninstall, first puts it back.
TEST_F(SandboxUninstall, FolderThatCannotComeBackStopsTheUninstallUntilTheNextRun) {
  const base::OsError held = held_folder_error();
  for (bool next_uninstall : {false, true}) {
    SCOPED_TRACE(next_uninstall ? "then uninstall" : "then install");
    reset_sandbox("");
    ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
    {
      platform::faults::ScopedFaultHook hook(
          [&](platform::faults::FaultPoint point, const fs::path& path) -> std::optional<base::OsError> {
            if (point == platform::faults::FaultPoint::move && is_check_folder_path(path)) return held;
            return std::nullopt;
          });
      ::testing::internal::CaptureStderr();
      auto stopped = uninstall(true);
      const std::string errors = ::testing::internal::GetCapturedStderr();
      ASSERT_FALSE(stopped);
      EXPECT_EQ(stopped.error(),
                "nao foi possivel remover a pasta do programa: in use (os error " + std::to_string(held.code) + ")");
      EXPECT_NE(describe_setup_error(stopped.error()).find("NRV-SETUP-002"), std::string::npos);
      const auto aside = check_folders();
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_NE(errors.find(platform::path_to_utf8(aside[0])), std::string::npos) << errors;
      EXPECT_FALSE(platform::symlink_status(program()));
      EXPECT_EQ(which(aside[0] / "Tovrel Launcher.exe"), "image");
      EXPECT_EQ(read_all(aside[0] / "Tovrel Uninstall.exe"), "the running setup");
      EXPECT_TRUE(platform::symlink_status(aside[0] / "protocol-tovrel.txt"));
      EXPECT_TRUE(platform::symlink_status(dir_ / "desktop" / "Tovrel.lnk"));
      EXPECT_TRUE(platform::read_registry_value(uninstall_key_path(true), "DisplayName"));
      EXPECT_TRUE(platform::symlink_status(dir_ / "user-data" / "settings.json"));
    }
    if (next_uninstall) {
      EXPECT_EQ(run_again(true), SetupResult<>());
      expect_uninstalled();
    } else {
      services_.executable_path = [this]() -> base::Result<fs::path> { return setup_exe_; };
      EXPECT_EQ(run_again(false), SetupResult<>());
      expect_install_in_place();
    }
  }
}

// The uninstall refused (the folder is held) puts its uninstaller back at its place, trying
// again when the first move back fails; when it cannot, it says where the uninstaller is.
TEST_F(SandboxUninstall, RefusedUninstallPutsItsUninstallerBackOrSaysWhereItIs) {
  const fs::path stepped_out = dir_ / "programs" / ".Tovrel-uninstall-old.exe";
  for (bool always : {false, true}) {
    SCOPED_TRACE(always ? "the move back always fails" : "the move back fails once");
    reset_sandbox("");
    ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
    std::string errors;
    {
      int refused = 0;
      platform::faults::ScopedFaultHook hook(
          [&](platform::faults::FaultPoint point, const fs::path& path) -> std::optional<base::OsError> {
            if (point != platform::faults::FaultPoint::move) return std::nullopt;
            if (path == program() || (path == stepped_out && (always || refused++ == 0)))
              return base::OsError{5, base::OsErrorKind::access_denied, "injected"};
            return std::nullopt;
          });
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(uninstall(true), setup_fail("nao foi possivel remover a pasta do programa: injected (os error 5)"));
      errors = ::testing::internal::GetCapturedStderr();
    }
    if (!always) {
      expect_install_in_place();
      EXPECT_EQ(errors, "");
      continue;
    }
    EXPECT_EQ(errors, "Tovrel Setup: desinstalador deixado em " + platform::path_to_utf8(stepped_out) +
                          ": injected (os error 5)\n");
    EXPECT_EQ(read_all(stepped_out), "the running setup");
    EXPECT_TRUE(platform::symlink_status(installed()));
    EXPECT_TRUE(platform::symlink_status(dir_ / "user-data" / "settings.json"));
  }
}

// The check's move back fails once and goes through when tried again; then the data cannot go:
// the install stays whole, uninstaller included, so the player can try again from it.
TEST_F(SandboxUninstall, FolderLeftAsideGoesBackWhenTheDataCannotGo) {
  ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
  {
    bool move_back_refused = false;
    platform::faults::ScopedFaultHook hook(
        [&](platform::faults::FaultPoint point, const fs::path& path) -> std::optional<base::OsError> {
          const base::OsError refused{5, base::OsErrorKind::access_denied, "injected"};
          if (point == platform::faults::FaultPoint::move && !move_back_refused &&
              platform::path_to_utf8(path.filename()).starts_with(".Tovrel-check_")) {
            move_back_refused = true;
            return refused;
          }
          if (point == platform::faults::FaultPoint::remove && path == dir_ / "user-data") return refused;
          return std::nullopt;
        });
    EXPECT_FALSE(uninstall(true));
    EXPECT_TRUE(move_back_refused);
  }
  expect_install_in_place();
}

// An uninstall's check stopped between its two moves (a crash, a power loss) leaves the program
// folder under the check's name: every run of the setup first puts it back. A run that finds a
// program folder in place keeps that one, leaves the other as it is and says so; a folder that
// is not the check's, or holds no launcher, is not touched.
TEST_F(SandboxUninstall, NextRunPutsAFolderLeftAsideBackFirst) {
  const fs::path aside = dir_ / "programs" / ".Tovrel-check_Ab-_0123456789abcdefghijklmnopqrstu";
  for (bool next_uninstall : {false, true}) {
    SCOPED_TRACE(next_uninstall ? "uninstall" : "install");
    reset_sandbox("");
    ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
    ASSERT_TRUE(platform::rename_no_replace(program(), aside));
    services_.executable_path = [this]() -> base::Result<fs::path> { return setup_exe_; };
    EXPECT_EQ(run_again(next_uninstall), SetupResult<>());
    if (next_uninstall) {
      expect_uninstalled();
    } else {
      expect_install_in_place();
    }
  }

  reset_sandbox("");
  ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
  services_.executable_path = [this]() -> base::Result<fs::path> { return setup_exe_; };
  ASSERT_TRUE(platform::create_directories(aside));
  write_file(aside / "Tovrel Launcher.exe", older_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_again(false), SetupResult<>());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tovrel Setup: pasta de verificacao mantida ao lado da pasta do programa: " +
                platform::path_to_utf8(aside) + "\n");
  expect_installed(image_, "0.1.2");
  EXPECT_EQ(which(aside / "Tovrel Launcher.exe"), "older");

  const fs::path without_launcher = dir_ / "programs" / ".Tovrel-check_nolauncher";
  const fs::path other_name = dir_ / "programs" / ".Tovrel-kept_0123456789";
  reset_sandbox("");
  (void)platform::remove_tree(program());
  ASSERT_TRUE(platform::create_directories(without_launcher));
  write_file(without_launcher / "Tovrel Uninstall.exe", "an uninstaller");
  ASSERT_TRUE(platform::create_directories(other_name));
  write_file(other_name / "Tovrel Launcher.exe", older_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_again(false), SetupResult<>());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  expect_installed(image_, "0.1.2");
  EXPECT_EQ(read_all(without_launcher / "Tovrel Uninstall.exe"), "an uninstaller");
  EXPECT_EQ(which(other_name / "Tovrel Launcher.exe"), "older");
}

// A folder left aside that cannot go back however long it is tried stops the next run before it
// does anything, with the folder's path and the system's reason.
TEST_F(SandboxUninstall, FolderLeftAsideThatCannotGoBackStopsTheNextRun) {
  const fs::path aside = dir_ / "programs" / ".Tovrel-check_0123456789";
  ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
  ASSERT_TRUE(platform::rename_no_replace(program(), aside));
  services_.executable_path = [this]() -> base::Result<fs::path> { return setup_exe_; };
  for (bool uninstall : {false, true}) {
    platform::faults::ScopedFaultHook hook(platform::faults::fail_at(
        platform::faults::FaultPoint::move, aside, base::OsError{5, base::OsErrorKind::access_denied, "injected"}));
    EXPECT_EQ(run_again(uninstall), setup_fail("nao foi possivel devolver a pasta do programa de " +
                                               platform::path_to_utf8(aside) + ": injected (os error 5)"));
    EXPECT_FALSE(platform::symlink_status(program()));
    EXPECT_EQ(which(aside / "Tovrel Launcher.exe"), "image");
    EXPECT_TRUE(platform::symlink_status(dir_ / "user-data" / "settings.json"));
    EXPECT_TRUE(platform::symlink_status(dir_ / "desktop" / "Tovrel.lnk"));
  }
}

// ---- error sweep -------------------------------------------------------------------------------

// Each move and each removal of an uninstall started from its own folder fails once, one after the
// other. The stopped run has finished, or left the install whole while nothing is removed yet, and
// the uninstaller at its place in any case, never a folder under the check's name; the next
// uninstall finishes. One test per fault point, so the sweep spreads over the test runner's jobs.
class SandboxUninstallErrorSweep : public SandboxUninstall,
                                   public ::testing::WithParamInterface<platform::faults::FaultPoint> {};

TEST_P(SandboxUninstallErrorSweep, EveryOperationFailsOnce) {
  using platform::faults::FaultPoint;
  const FaultPoint point = GetParam();
  for (int n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    reset_sandbox("");
    ASSERT_NO_FATAL_FAILURE(install_with_data_as_the_uninstaller());
    bool fired = false;
    SetupResult<> result;
    std::string errors;
    {
      int seen = 0;
      platform::faults::ScopedFaultHook hook([&](FaultPoint at, const fs::path&) -> std::optional<base::OsError> {
        if (at != point || ++seen != n) return std::nullopt;
        fired = true;
        return base::OsError{5, base::OsErrorKind::access_denied, "injected"};
      });
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      result = uninstall(true);
      errors = ::testing::internal::GetCapturedStderr();
      (void)::testing::internal::GetCapturedStdout();
    }
    if (!fired) {
      // Every point is met at least once by an uninstall: a sweep that injects nothing tests nothing.
      EXPECT_GT(n, 1) << "no fault was injected";
      EXPECT_TRUE(result) << result.error();
      break;
    }
    // Every move back goes through when tried again.
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(check_folders().empty());
    if (result) {
      EXPECT_FALSE(platform::symlink_status(program()));
    } else if (platform::symlink_status(dir_ / "desktop" / "Tovrel.lnk")) {
      expect_install_in_place();
    } else {
      EXPECT_EQ(read_all(program() / "Tovrel Uninstall.exe"), "the running setup");
    }
    EXPECT_EQ(run_again(true), SetupResult<>());
    expect_uninstalled();
  }
}

INSTANTIATE_TEST_SUITE_P(Point, SandboxUninstallErrorSweep,
                         ::testing::Values(platform::faults::FaultPoint::move, platform::faults::FaultPoint::remove),
                         [](const auto& info) {
                           return std::string(info.param == platform::faults::FaultPoint::move ? "move" : "remove");
                         });

// ---- normal mode -------------------------------------------------------------------------------

// Writes and removes the current user's "tovrel" scheme and uninstall entry, which Wine shares
// between test processes: it runs with the URL-scheme tests, one at a time.
class UrlSchemeTestSetupUninstall : public NormalModeSetup {
 protected:
  void install_first() {
    {
      auto done = install_transaction(layout(), as_bytes(image_), services_);
      ASSERT_TRUE(done) << done.error();
    }
    (void)repairs(1);
    (void)platform::take_recorded_message_boxes();
    (void)platform::take_recorded_task_dialogs();
  }
  SetupResult<> uninstall(const std::string& dialog) {
    EXPECT_TRUE(platform::set_environment_variable(platform::kTaskDialogScriptVariable, dialog));
    services_.executable_path = [this]() -> base::Result<fs::path> { return program() / "Tovrel Uninstall.exe"; };
    ::testing::internal::CaptureStdout();
    auto result = run_uninstall(
        layout(), {.uninstall = true, .remove_user_data_requested = false, .sandbox = std::nullopt}, services_);
    printed_ = ::testing::internal::GetCapturedStdout();
    return result;
  }
  // One file in each of the 15 data folders.
  std::vector<fs::path> seed_data() {
    auto targets = collect_user_data_targets();
    EXPECT_TRUE(targets);
    for (const auto& folder : targets.value_or(std::vector<fs::path>{})) {
      EXPECT_TRUE(platform::create_directories(folder));
      write_file(folder / "file", "data");
    }
    return targets.value_or(std::vector<fs::path>{});
  }
  std::string printed_;
};

TEST_F(UrlSchemeTestSetupUninstall, TargetsAreFifteenOrderedFolders) {
  auto targets = collect_user_data_targets();
  ASSERT_TRUE(targets) << targets.error();
  EXPECT_EQ(targets->size(), 15u);
  EXPECT_TRUE(std::is_sorted(targets->begin(), targets->end()));
  const std::string sibling = platform::path_to_utf8(appdata() / "Local" / "Ferrosk");
  EXPECT_TRUE(std::any_of(targets->begin(), targets->end(),
                          [&](const fs::path& p) { return platform::path_to_utf8(p).starts_with(sibling); }));
}

TEST_F(UrlSchemeTestSetupUninstall, CancelChangesNothing) {
  install_first();
  const auto data = seed_data();
  for (std::string answer : {"0 2 1", "0 -1 0", ""}) {  // Cancel; Wine's headless answer; none
    {
      auto done = uninstall(answer);
      ASSERT_TRUE(done) << done.error();
    }
    EXPECT_EQ(printed_, "");
    EXPECT_TRUE(fs::exists(launcher()));
    for (const auto& folder : data) EXPECT_TRUE(fs::exists(folder / "file"));
  }
  auto dialogs = platform::take_recorded_task_dialogs();
  ASSERT_FALSE(dialogs.empty());
  const auto& texts = uninstall_dialog_texts(shared::resolve_language());
  EXPECT_EQ(dialogs[0].window_title, texts[0]);
  EXPECT_EQ(dialogs[0].verification, texts[3]);
  EXPECT_EQ(dialogs[0].button, texts[5]);
  EXPECT_EQ(dialogs[0].button_id, 1001);
  EXPECT_EQ(uninstall("80004005 0 0"),
            setup_fail("nao foi possivel abrir a confirmacao de desinstalacao (0x80004005)"));
}

TEST_F(UrlSchemeTestSetupUninstall, HeldLauncherLockIsRefusedBeforeTheDialog) {
  install_first();
  auto holder = platform::start_process({.program = platform::path_from_utf8(NORVA_PLATFORM_TEST_CHILD),
                                         .arguments = {"hold-lock", platform::path_to_utf8(lock_file())},
                                         .stdin_mode = platform::StdioMode::pipe,
                                         .stdout_mode = platform::StdioMode::pipe});
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->stdout_pipe->read_until(6, platform::monotonic_now() + 30s).value_or(""), "locked");
  EXPECT_EQ(uninstall("0 1001 1"), setup_fail("Tovrel sendo usado por outro processo"));
  EXPECT_TRUE(platform::take_recorded_task_dialogs().empty());
  EXPECT_TRUE(fs::exists(launcher()));
  holder->stdin_pipe->close();
  (void)holder->process.wait_until(platform::monotonic_now() + 30s);
}

TEST_F(UrlSchemeTestSetupUninstall, NoLauncherLockCreatesNone) {
  {
    auto done = uninstall("0 1001 0");
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_FALSE(fs::exists(lock_file().parent_path()));
}

TEST_F(UrlSchemeTestSetupUninstall, UntickedKeepsDataAndCredentials) {
  install_first();
  const auto data = seed_data();
  const std::string session = "identity-session-v1." + std::string(config::kSiblingDomain) + ".ambervoltic";
  ASSERT_TRUE(platform::write_credential(session, platform::kCredentialTypeGeneric, "user", "secret"));
  {
    auto done = uninstall("0 1001 0");
    ASSERT_TRUE(done) << done.error();
  }
  for (const auto& folder : data) EXPECT_TRUE(fs::exists(folder / "file")) << platform::path_to_utf8(folder);
  EXPECT_TRUE(platform::enumerate_credentials(session));
  (void)platform::delete_credential(session, platform::kCredentialTypeGeneric);
  EXPECT_FALSE(fs::exists(program()));
  const auto& texts = uninstall_dialog_texts(shared::resolve_language());
  EXPECT_EQ(printed_, std::string(texts[6]) + "\n");
  auto boxes = platform::take_recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, texts[6]);
  EXPECT_EQ(boxes[0].icon, platform::MessageIcon::information);
}

TEST_F(UrlSchemeTestSetupUninstall, TickedRemovesDataAndOnlyTheSavedSessions) {
  install_first();
  const auto data = seed_data();
  // A junction (or link) inside a data folder: removed as itself, its target kept.
  ASSERT_TRUE(platform::create_directories(dir_ / "outside"));
  write_file(dir_ / "outside" / "keep", "keep");
  const bool linked = make_folder_link(dir_ / "outside", data[0] / "link");
  const std::string suffix = std::string(config::kSiblingDomain) + ".ambervoltic";
  const std::vector<std::pair<std::string, uint32_t>> removed = {
      {"identity-session-v1." + suffix, platform::kCredentialTypeGeneric},
      {"identity-session-v1.PLAYER_One." + suffix, platform::kCredentialTypeGeneric},
  };
  const std::vector<std::pair<std::string, uint32_t>> kept = {
      {"identity-session-v1." + std::string(33, 'a') + "." + suffix, platform::kCredentialTypeGeneric},
      {"identity-session-v1.a.b." + suffix, platform::kCredentialTypeGeneric},
      {"identity-session-v2." + suffix, platform::kCredentialTypeGeneric},
      {"identity-session-v1.typed." + suffix, platform::kCredentialTypeDomainPassword},
  };
  for (const auto& [target, type] : removed) ASSERT_TRUE(platform::write_credential(target, type, "u", "s")) << target;
  for (const auto& [target, type] : kept) ASSERT_TRUE(platform::write_credential(target, type, "u", "s")) << target;

  {
    auto done = uninstall("0 1001 1");
    ASSERT_TRUE(done) << done.error();
  }
  for (const auto& folder : data) EXPECT_FALSE(fs::exists(folder)) << platform::path_to_utf8(folder);
  if (linked) {
    EXPECT_EQ(read_all(dir_ / "outside" / "keep"), "keep");
  }
  std::vector<std::string> left;
  for (const auto& credential :
       platform::enumerate_credentials("identity-session-*").value_or(std::vector<platform::StoredCredential>{}))
    left.push_back(credential.target);
  for (const auto& [target, type] : removed) EXPECT_EQ(std::count(left.begin(), left.end(), target), 0) << target;
  for (const auto& [target, type] : kept) {
    EXPECT_EQ(std::count(left.begin(), left.end(), target), 1) << target;
    (void)platform::delete_credential(target, type);
  }
  EXPECT_FALSE(fs::exists(program()));
  EXPECT_EQ(read_all(dir_ / "local" / "Programs" / ".Tovrel-uninstall-old.exe"), "the running setup");
  EXPECT_FALSE(fs::exists(dir_ / "desktop" / "Tovrel.lnk"));
  EXPECT_FALSE(platform::read_registry_value(uninstall_key_path(false), "DisplayName"));
  EXPECT_FALSE(platform::read_registry_value("Software\\Classes\\tovrel", ""));
  EXPECT_EQ(printed_, std::string(uninstall_dialog_texts(shared::resolve_language())[7]) + "\n");
}

}  // namespace
}  // namespace norva::setup
