/*
 * Calls the launcher's entry point in-process with --selfcheck and pins both the zero exit status
 * and the exact text on stdout, trailing newline included.
 */
#include "launcher/src/core/launcher_main.h"

#include <gtest/gtest.h>

#include "norva/build_config.h"

namespace norva::launcher {
namespace {

TEST(LauncherMain, SelfcheckPrintsIdentityLine) {
  testing::internal::CaptureStdout();
  int status = launcher_main({"--selfcheck"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "norva-ambervoltic-launcher-selfcheck-ok windows-x86_64-ambervoltic-beta-launcher-0.1.2-53caff6b4c76\n");
}

}  // namespace
}  // namespace norva::launcher
