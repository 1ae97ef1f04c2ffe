/*
 * Runs the launcher's entry point inside the test process and checks what a user would meet: the
 * exit status, the printed line and the message box. The tests of failed runs first point the
 * configuration folders at a temporary root through environment variables, then provoke an early
 * failure. Message boxes are recorded instead of shown, and the record is shared between tests, so
 * these tests empty it when they are done with it.
 */
#include "launcher/src/flows/launcher_main.h"

#include <gtest/gtest.h>

#include "base/crypto/token.h"
#include "platform/dialog.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

TEST(LauncherMain, SelfcheckPrintsIdentityLine) {
  testing::internal::CaptureStdout();
  int status = launcher_main({"--selfcheck"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "norva-ambervoltic-launcher-selfcheck-ok windows-x86_64-ambervoltic-beta-launcher-0.1.2-53caff6b4c76\n");
}

// A failed run: the error line always, the message box only when the
// process has no console to write it to.
TEST(LauncherMain, FailedRunShowsTheBoxOnlyWithoutAConsole) {
  const fs::path root = fs::temp_directory_path() / base::new_prefixed_id("norva-main");
  ASSERT_TRUE(platform::set_environment_variable("NORVA_TEST_APPDATA", platform::path_to_utf8(root)));
  ASSERT_TRUE(platform::set_environment_variable("XDG_CONFIG_HOME", platform::path_to_utf8(root / "config")));
  // This has to be the folder the run itself derives from the variables above; otherwise it would
  // not meet the lock taken below.
  const fs::path launcher_root = root / "Local" / "Norva" / "Norva Ambervoltic" / "data" / "launcher";
  ASSERT_TRUE(platform::create_directories(launcher_root));
  auto lock = platform::File::open(launcher_root / "launcher.lock",
                                   {.access = platform::FileAccess::read_write,
                                    .creation = platform::Creation::open_always});
  // Held through both calls, this lock plays the other running launcher, so each call ends with
  // the same "already active" failure.
  ASSERT_TRUE(lock && lock->try_lock_exclusive());
  (void)platform::take_recorded_message_boxes();

  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_main({}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tovrel Launcher: outra instancia do Tovrel Launcher ja esta ativa\n");
  // Standard error was available to the first call, so the line went there and no box was
  // recorded.
  EXPECT_TRUE(platform::take_recorded_message_boxes().empty());

  {
    // Limited to this block, so the checks that follow run with standard error back in place.
    platform::ScopedNoStandardError no_console;
    EXPECT_EQ(launcher_main({}), 1);
  }
  auto boxes = platform::take_recorded_message_boxes();
  // Asserted before indexing. The first call left no box, so this single one belongs to the call
  // without a console.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Tovrel");
  EXPECT_NE(boxes[0].text.find("NRV-"), std::string::npos) << boxes[0].text;

  lock->unlock().value();
  (void)platform::remove_tree(root);
}

// The restart switch names the client that is ending: the launcher's own
// process id, however written, is refused before anything waits on it.
TEST(LauncherMain, RestartAfterClientRefusesTheLaunchersOwnProcessId) {
  const fs::path root = fs::temp_directory_path() / base::new_prefixed_id("norva-main");
  ASSERT_TRUE(platform::set_environment_variable("NORVA_TEST_APPDATA", platform::path_to_utf8(root)));
  ASSERT_TRUE(platform::set_environment_variable("XDG_CONFIG_HOME", platform::path_to_utf8(root / "config")));
  const std::string own = std::to_string(platform::current_process_id());
  // Both spellings give the same number, and the refusal compares numbers, so a leading "+" does
  // not get the own id through.
  for (const std::string& value : {own, "+" + own}) {
    SCOPED_TRACE(value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_main({"--restart-after-client", value}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tovrel Launcher: pedido de reinicio do cliente invalido\n");
  }
  (void)platform::take_recorded_message_boxes();
  (void)platform::remove_tree(root);
}

}  // namespace
}  // namespace norva::launcher
