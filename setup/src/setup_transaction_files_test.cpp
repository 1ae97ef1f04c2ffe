/*
 * Runs the folder, file, move and lock primitives against real files in a temporary directory,
 * comparing exact error texts in most cases and then looking at the disk to see that a refused
 * call changed nothing. Cases that need a link run only where the host lets the test make one. The
 * lock tests point the application folders into the temporary directory through an environment
 * variable and use a child process as the other program. That child must have reported its lock
 * before the code under test runs, and must have ended before the lock is tried again.
 */
#include "setup/src/setup_transaction_files.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "setup/src/setup_test_support.h"
#include "testing/test_paths.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;
using namespace std::chrono_literals;

TEST(PrepareInstallFolder, NameRules) {
  TempDir dir;
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Tovrel Launcher.exe", true},
      {"Tovrel Uninstall.EXE", true},
      {"a.Exe", true},
      {"ação.exe", true},
      {".exe", true},
      {"Tovrel Launcher.exe.", false},
      {"Tovrel Launcher.exe ", false},
      {"Tovrel Launcher", false},
      {"launcher.exe.txt", false},
      {"sub/launcher.exe", false},
      {"sub\\launcher.exe", false},
      {"c:launcher.exe", false},
      {"tab\tname.exe", false},
      {"del\x7fname.exe", false},
      {"c1\xc2\x85name.exe", false},
      {".launcher.payload.exe", false},
      {".LAUNCHER.PREVIOUS.EXE", false},
      {".launcher.Rollback.exe", false},
      {"", false},
  };
  // The valid names share one folder, which the first of them creates; the later ones also show
  // that an existing plain folder is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare_install_folder(dir / "programs", c.name);
    if (c.valid) {
      EXPECT_TRUE(prepared) << prepared.error();
    } else {
      ASSERT_FALSE(prepared);
      // The exact text matters: it shows that the name was refused, not that the folder check
      // failed.
      EXPECT_EQ(prepared.error(), "destino do Setup invalido");
    }
  }
  EXPECT_TRUE(is_reserved_transaction_name(".Launcher.New"));
  // Only whole names are reserved, so a longer name that starts with one is free.
  EXPECT_FALSE(is_reserved_transaction_name(".launcher.new.exe"));
}

TEST(PrepareInstallFolder, FolderRules) {
  TempDir dir;
  write_file(dir / "file", "x");
  ASSERT_TRUE(platform::create_directories(dir / "real" / "inner"));
  // Making a link may fail on some hosts, so the two link cases below are added only when it
  // worked.
  const bool linked = platform::test::make_directory_link(dir / "real", dir / "link");

  struct Case {
    std::string name;
    fs::path folder;
    std::string message;  // empty: prepared
  };
  std::vector<Case> cases = {
      {"fresh nested folder", dir / "a" / "b" / "Tovrel", ""},
      {"existing folder", dir / "real" / "inner", ""},
      {"relative", fs::path("relative") / "Tovrel", "destino do Setup invalido"},
      {"dot-dot", dir / "real" / ".." / "Tovrel", "destino do Setup invalido"},
      {"dot", dir / "." / "Tovrel", "destino do Setup invalido"},
      {"the folder is a file", dir / "file", "pasta do Setup contem redirecionamento ou arquivo"},
      {"an ancestor is a file", dir / "file" / "sub" / "Tovrel", "pasta do Setup contem redirecionamento ou arquivo"},
  };
  if (linked) {
    cases.push_back(
        {"an ancestor is a link", dir / "link" / "Tovrel", "pasta do Setup contem redirecionamento ou arquivo"});
    cases.push_back({"the folder is a link", dir / "link", "pasta do Setup contem redirecionamento ou arquivo"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare_install_folder(c.folder, "Tovrel Launcher.exe");
    if (c.message.empty()) {
      ASSERT_TRUE(prepared) << prepared.error();
      // symlink_status does not follow a link, so this proves that a real directory lies at the
      // path.
      EXPECT_TRUE(platform::symlink_status(c.folder).value().is_plain_directory());
    } else {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), c.message);
    }
  }
  // "link/Tovrel" would have landed in "real/Tovrel", so its absence shows that the chain was
  // checked before any folder was created.
  EXPECT_FALSE(fs::exists(dir / "real" / "Tovrel")) << "nothing created through the link";
}

TEST(SafeFiles, CheckAndRemove) {
  TempDir dir;
  write_file(dir / "plain", "x");
  ASSERT_TRUE(platform::create_directory(dir / "folder"));
  EXPECT_EQ(check_safe_file(dir / "absent").value(), SafeFileState::absent);
  EXPECT_EQ(check_safe_file(dir / "plain").value(), SafeFileState::present);
  EXPECT_EQ(check_safe_file(dir / "absent-folder" / "x").value(), SafeFileState::absent);
  EXPECT_EQ(check_safe_file(dir / "plain" / "x").value(), SafeFileState::absent);  // ENOTDIR on POSIX
  EXPECT_EQ(check_safe_file(dir / "folder").error(), "arquivo do Setup nao e um arquivo comum seguro");
  if (platform::test::make_file_link(dir / "plain", dir / "link")) {
    EXPECT_EQ(check_safe_file(dir / "link").error(), "arquivo do Setup nao e um arquivo comum seguro");
    // The refusal comes from check_safe_file, before remove_file is reached, so both the link and
    // the file behind it stay.
    EXPECT_EQ(remove_setup_temp_file(dir / "link").error(), "arquivo do Setup nao e um arquivo comum seguro");
    EXPECT_TRUE(fs::exists(dir / "plain"));
  }
  // Removing an absent file succeeds, so a cleanup may be repeated without first asking what is
  // left.
  EXPECT_TRUE(remove_setup_temp_file(dir / "absent"));
  EXPECT_TRUE(remove_setup_temp_file(dir / "plain"));
  EXPECT_FALSE(fs::exists(dir / "plain"));
  EXPECT_EQ(remove_setup_temp_file(dir / "folder").error(), "arquivo do Setup nao e um arquivo comum seguro");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  {
    write_file(dir / "payload", "image");
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this statement
    // and the payload would already be gone at the next check.
    auto guard = remove_payload_on_drop(dir / "payload");
    EXPECT_TRUE(fs::exists(dir / "payload"));
  }
  EXPECT_FALSE(fs::exists(dir / "payload"));
}

TEST(WriteLauncherPayload, CreatesNewAndNeverTruncates) {
  TempDir dir;
  // Long enough that a write cut short would show when the whole file is read back.
  const std::string image(200000, 'L');
  ASSERT_TRUE(write_launcher_payload(dir / "new.exe", as_bytes(image)));
  EXPECT_EQ(read_all(dir / "new.exe"), image);

  write_file(dir / "existing.exe", "keep me");
  auto refused = write_launcher_payload(dir / "existing.exe", as_bytes(image));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("nao foi possivel preparar o launcher: ")) << refused.error();
  // The system's number has to stay in the text, because describe_setup_error picks its outcome by
  // "os error N".
  EXPECT_NE(refused.error().find("(os error "), std::string::npos);
  EXPECT_EQ(read_all(dir / "existing.exe"), "keep me");

  if (platform::test::make_file_link(dir / "existing.exe", dir / "link.exe")) {
    // Create-new fails on the link itself, so the file it points to is not opened for writing and
    // keeps its content.
    EXPECT_FALSE(write_launcher_payload(dir / "link.exe", as_bytes(image)));
    EXPECT_EQ(read_all(dir / "existing.exe"), "keep me");
  }
}

TEST(SwapLauncher, NeverOverwrites) {
  TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  const std::string changed = "estado dos arquivos mudou durante a troca do launcher";
  // Both names are plain files, so the two checks pass and the refusal comes from the occupied
  // target. Neither side may change.
  EXPECT_EQ(swap_launcher(dir / "a", dir / "b").error(), changed);
  EXPECT_EQ(read_all(dir / "a"), "A");
  EXPECT_EQ(read_all(dir / "b"), "B");
  // A missing source gives the same message as an occupied target: either way the files are not as
  // the caller expected.
  EXPECT_EQ(swap_launcher(dir / "absent", dir / "c").error(), changed);
  EXPECT_FALSE(fs::exists(dir / "c"));
  ASSERT_TRUE(platform::create_directory(dir / "folder"));
  // A folder on either side gets the other message, since check_safe_file fails before presence is
  // compared.
  EXPECT_EQ(swap_launcher(dir / "a", dir / "folder").error(), "arquivo do Setup nao e um arquivo comum seguro");
  EXPECT_EQ(swap_launcher(dir / "folder", dir / "c").error(), "arquivo do Setup nao e um arquivo comum seguro");

  ASSERT_TRUE(swap_launcher(dir / "a", dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_all(dir / "c"), "A");
}

TEST(ActivateLauncher, MovesAsideThenIn) {
  TempDir dir;
  write_file(dir / "target", "failed");
  write_file(dir / "incoming", "previous");
  // Two moves in a row: "failed" goes from target to aside, then "previous" goes from incoming to
  // the freed target.
  ASSERT_TRUE(activate_launcher(dir / "target", dir / "aside", dir / "incoming", true));
  EXPECT_EQ(read_all(dir / "target"), "previous");
  EXPECT_EQ(read_all(dir / "aside"), "failed");
  EXPECT_FALSE(fs::exists(dir / "incoming"));

  // Nothing to move in: the target only goes aside... unless something already lies there.
  EXPECT_EQ(activate_launcher(dir / "target", dir / "aside", dir / "incoming", false).error(),
            "estado dos arquivos mudou durante a troca do launcher");
  // The aside name still holds "failed" from the first call, so the move is refused and the target
  // stays where it was.
  EXPECT_EQ(read_all(dir / "target"), "previous");
}

TEST(RecoveryPendingMessage, AddsTheFailedRecovery) {
  // An empty result is a success, so the failure comes back without the recovery text.
  EXPECT_EQ(recovery_pending_message("E", {}), "E");
  EXPECT_EQ(recovery_pending_message("E", setup_fail("R")), "E; recuperacao pendente, copias preservadas: R");
  EXPECT_EQ(create_setup_folder(base::Error::from_os({5, base::OsErrorKind::access_denied, "Access is denied."})),
            "nao foi possivel criar a pasta do Setup: Access is denied. (os error 5)");
}

// ---- install locks ---------------------------------------------------------------------------

class InstallLocksTest : public ::testing::Test {
 protected:
  // The folder lookup then resolves below dir_, where launcher_lock() and client_lock() expect the
  // files, and the user's own folders stay out of the test.
  void SetUp() override {
    ASSERT_TRUE(platform::set_environment_variable("NORVA_TEST_APPDATA", platform::path_to_utf8(dir_.path())));
  }
  // Runs before dir_ is destroyed, so the variable does not outlive the folder it names.
  void TearDown() override { (void)platform::set_environment_variable("NORVA_TEST_APPDATA", ""); }

  // Has to match the folder names and "launcher.lock" in take_locks; if either side changes alone,
  // these tests look in the wrong place.
  fs::path launcher_lock() const {
    return dir_ / "Local" / "Norva" / "Norva Ambervoltic" / "data" / "launcher" / "launcher.lock";
  }
  // The file name is built from the profile the tests pass: "norva-ambervoltic-beta" gives
  // "instance.norva-ambervoltic-beta.lock".
  fs::path client_lock() const {
    return dir_ / "Roaming" / "Quillet" / "Quillet Native Ambervoltic" / "config" /
           "instance.norva-ambervoltic-beta.lock";
  }

  // Another process holding `lock` until the returned holder's input closes.
  platform::StartedProcess hold(const fs::path& lock) {
    auto holder = platform::start_process({.program = platform::path_from_utf8(NORVA_PLATFORM_TEST_CHILD),
                                           .arguments = {"hold-lock", platform::path_to_utf8(lock)},
                                           .stdin_mode = platform::StdioMode::pipe,
                                           .stdout_mode = platform::StdioMode::pipe});
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method has
    // to return the holder.
    EXPECT_TRUE(holder);
    // Waits for the six characters of "locked", for 30 seconds at most. Without this the test
    // could try the lock before the child has it.
    EXPECT_EQ(holder->stdout_pipe->read_until(6, platform::monotonic_now() + 30s).value_or(""), "locked");
    return std::move(*holder);
  }
  static void release(platform::StartedProcess& holder) {
    // Closing the input tells the child to let go. Waiting for its exit keeps the lock from still
    // being held when the next attempt starts.
    holder.stdin_pipe->close();
    (void)holder.process.wait_until(platform::monotonic_now() + 30s);
  }

  TempDir dir_;
};

TEST_F(InstallLocksTest, NoClientFolderIsFine) {
  auto lock = acquire_install_locks("norva-ambervoltic-beta");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(fs::exists(launcher_lock()));
  EXPECT_FALSE(fs::exists(client_lock()));
  // The probe opens existing files only, so not even the client's config folder may appear.
  EXPECT_FALSE(fs::exists(client_lock().parent_path()));
  // Held: a second taker is refused.
  EXPECT_EQ(acquire_install_locks("norva-ambervoltic-beta").error(), "Tovrel sendo usado por outro processo");
}

TEST_F(InstallLocksTest, IdleClientLockIsProbedAndLeft) {
  ASSERT_TRUE(platform::create_directories(client_lock().parent_path()));
  write_file(client_lock(), "");
  {
    // The inner block ends the launcher's lock before the client's file is looked at again.
    auto lock = acquire_install_locks("norva-ambervoltic-beta");
    ASSERT_TRUE(lock) << lock.error();
  }
  EXPECT_TRUE(fs::exists(client_lock()));
}

TEST_F(InstallLocksTest, AnotherProcessHoldingEitherLockIsBusy) {
  // In the second round the launcher's lock is free and gets taken before the client's is found
  // busy, so this also covers the way out with one lock already in hand.
  for (const fs::path& held : {launcher_lock(), client_lock()}) {
    SCOPED_TRACE(platform::path_to_utf8(held));
    ASSERT_TRUE(platform::create_directories(held.parent_path()));
    auto holder = hold(held);
    auto lock = acquire_install_locks("norva-ambervoltic-beta");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), "Tovrel sendo usado por outro processo");
    release(holder);
  }
  // Succeeds only if the refused attempts kept nothing: a launcher lock left over from the second
  // round would make this one busy.
  EXPECT_TRUE(acquire_install_locks("norva-ambervoltic-beta"));
}

}  // namespace
}  // namespace norva::setup
