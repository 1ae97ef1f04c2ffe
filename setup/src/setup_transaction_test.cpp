/*
 * Checks the setup's command line, the folders and registry key derived from it, and how a failed
 * run is reported. One table of argument lines drives two levels: in process, where accepted lines
 * are only parsed and refused ones go through the full run, and then the built program started as
 * a child. A fake environment supplies arguments, variables and desktop to the in-process tests,
 * while the child processes get theirs from real environment variables set before they start.
 * Reporting is likewise checked at both levels, once with an error handle and once without.
 */
#include "setup/src/setup_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/dialog.h"
#include "platform/process.h"
#include "setup/src/setup_test_support.h"
#include "testing/test_paths.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;
using namespace std::chrono_literals;

#ifdef _WIN32
// A drive letter is needed here: on Windows a path such as /sandbox has a root directory but no
// root name, so std::filesystem does not count it as absolute.
const std::string kAbsolute = "C:\\sandbox";
const std::string kAbsolute2 = "C:\\other";
#else
const std::string kAbsolute = "/sandbox";
const std::string kAbsolute2 = "/other";
#endif

// Valid lines name the flow they reach; the flows themselves are tested on their own.
const std::string kInstallFlow = "";
const std::string kUninstallFlow = "uninstall";

struct ArgumentCase {
  // The words after the program name; the child-process test passes them on unchanged.
  std::vector<std::string> arguments;
  std::string message;  // what the run ends with, or the flow a valid line reaches
  // Tells the two uses of message apart: empty or equal to kUninstallFlow is a flow, anything else
  // is the exact error text. An error case therefore needs a non-empty message, or it would be
  // taken for an accepted line.
  bool valid() const { return message.empty() || message == kUninstallFlow; }
};

// The command line's table: the first failure ends the run; valid lines reach a flow.
const std::vector<ArgumentCase>& argument_cases() {
  // --remove-user-data needs both other options: with --uninstall alone or --sandbox alone it is
  // refused, with both it passes. Where a line holds two mistakes the earlier one is reported, so
  // --bogus followed by a bare --sandbox names --bogus.
  static const std::vector<ArgumentCase> cases = {
      {{}, kInstallFlow},
      {{"--uninstall"}, kUninstallFlow},
      {{"--uninstall", "--uninstall"}, kUninstallFlow},
      {{"--sandbox", kAbsolute}, kInstallFlow},
      {{"--sandbox", kAbsolute, "--sandbox", kAbsolute2, "--uninstall"}, kUninstallFlow},
      {{"--uninstall", "--remove-user-data", "--sandbox", kAbsolute}, kUninstallFlow},
      {{"--sandbox"}, "--sandbox exige um diretorio"},
      {{"--uninstall", "--sandbox"}, "--sandbox exige um diretorio"},
      {{"--sandbox", "relative"}, "--sandbox exige um caminho absoluto"},
      {{"--remove-user-data", "--uninstall"}, "--remove-user-data e exclusivo do teste sandbox do desinstalador"},
      {{"--remove-user-data", "--sandbox", kAbsolute},
       "--remove-user-data e exclusivo do teste sandbox do desinstalador"},
      {{"--Uninstall"}, "argumento desconhecido: --Uninstall"},
      {{"/uninstall"}, "argumento desconhecido: /uninstall"},
      {{""}, "argumento desconhecido: "},
      {{"--uninstall", "C:\\path"}, "argumento desconhecido: C:\\path"},
      {{"--bogus", "--sandbox"}, "argumento desconhecido: --bogus"},
  };
  return cases;
}

SetupEnvironment environment_with(std::vector<std::string> arguments, std::map<std::string, std::string> variables,
                                  base::Result<fs::path> desktop) {
  // The lambdas capture by value, so the environment stays usable after this function's parameters
  // are gone.
  return {std::move(arguments),
          [variables](std::string_view name) -> std::optional<std::string> {
            auto found = variables.find(std::string(name));
            // Absent and empty stay distinct: a missing name gives nullopt, a name mapped to ""
            // gives an empty string. The layout test below relies on both.
            if (found == variables.end()) return std::nullopt;
            return found->second;
          },
          [desktop] { return desktop; }};
}

TEST(SetupArguments, Table) {
  for (const auto& c : argument_cases()) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // Accepted lines stop at the parser, since running them would start a real install or
    // uninstall.
    if (c.valid()) {
      auto parsed = parse_setup_arguments(c.arguments);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->uninstall, c.message == kUninstallFlow);
      continue;
    }
    // The folder variable and the desktop are both usable here, so the arguments are the only
    // thing left to refuse.
    auto env = environment_with(c.arguments, {{"LOCALAPPDATA", kAbsolute}}, fs::path(kAbsolute) / "Desktop");
    auto result = run_setup(env, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
  // A repeated --sandbox is no error; the last value wins, here kAbsolute2.
  auto last = parse_setup_arguments({"--sandbox", kAbsolute, "--sandbox", kAbsolute2});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->sandbox, fs::path(kAbsolute2));
}

TEST(InstallLayout, BothModes) {
  // No variables and a failing desktop lookup: sandbox mode must take both folders from the
  // sandbox path alone.
  auto sandbox = build_install_layout({.sandbox = fs::path(kAbsolute)}, environment_with({}, {}, base::fail("none")));
  ASSERT_TRUE(sandbox) << sandbox.error();
  EXPECT_EQ(sandbox->install_folder, fs::path(kAbsolute) / "programs" / "Tovrel");
  EXPECT_EQ(sandbox->desktop_folder, fs::path(kAbsolute) / "desktop");
  // The sandbox has a key of its own, so a sandbox run does not share the normal install's
  // uninstall entry.
  EXPECT_EQ(sandbox->uninstall_key, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TovrelSandboxTest");
  EXPECT_TRUE(sandbox->sandbox);

  auto normal = build_install_layout({}, environment_with({}, {{"LOCALAPPDATA", kAbsolute}}, fs::path(kAbsolute2)));
  ASSERT_TRUE(normal) << normal.error();
  EXPECT_EQ(normal->install_folder, fs::path(kAbsolute) / "Programs" / "Tovrel");
  EXPECT_EQ(normal->desktop_folder, fs::path(kAbsolute2));
  EXPECT_EQ(normal->uninstall_key, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovrel");
  EXPECT_FALSE(normal->sandbox);
  EXPECT_EQ(uninstall_key_path(false), "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovrel");

  // LOCALAPPDATA must name an absolute folder; it is read before the desktop.
  for (const std::map<std::string, std::string>& variables :
       std::vector<std::map<std::string, std::string>>{{}, {{"LOCALAPPDATA", ""}}, {{"LOCALAPPDATA", "relative"}}}) {
    // The desktop lookup fails too, so getting the LOCALAPPDATA message is what proves the order.
    auto refused = build_install_layout({}, environment_with({}, variables, base::fail("none")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "LOCALAPPDATA indisponivel");
  }
  auto no_desktop = build_install_layout({}, environment_with({}, {{"LOCALAPPDATA", kAbsolute}}, base::fail("none")));
  ASSERT_FALSE(no_desktop);
  EXPECT_EQ(no_desktop.error(), "area de trabalho indisponivel");
}

// The entry: the error line always, the box only without an error handle; exit status 1.
TEST(SetupMain, FailureIsToldOnTheErrorStreamOrInABox) {
  (void)platform::take_recorded_message_boxes();
  // The unknown argument ends the run before the failing desktop lookup can matter.
  auto env = environment_with({"--bogus"}, {}, base::fail("none"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(setup_main(env, {}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tovrel Setup: argumento desconhecido: --bogus\n");
  EXPECT_TRUE(platform::take_recorded_message_boxes().empty());
  {
    platform::ScopedNoStandardError no_console;
    EXPECT_EQ(setup_main(env, {}), 1);
  }
  auto boxes = platform::take_recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Tovrel");
  EXPECT_EQ(boxes[0].icon, platform::MessageIcon::error);
  // Only the error code is looked for, which leaves the wording around it free to change.
  EXPECT_NE(boxes[0].text.find("NRV-SETUP-001"), std::string::npos) << boxes[0].text;
}

// The shipped program with the same table: its line on standard error and exit status 1.
TEST(SetupProgram, ArgumentTable) {
  TempDir dir;
  // Set before any child starts, so that a line accepted by mistake would resolve its install
  // folder under the temporary one.
  ASSERT_TRUE(platform::set_environment_variable("LOCALAPPDATA", platform::path_to_utf8(dir.path())));
  for (const auto& c : argument_cases()) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    if (c.valid()) continue;
    auto child = platform::start_process({.program = platform::path_from_utf8(NORVA_SETUP_EXE),
                                          .arguments = c.arguments,
                                          .stdin_mode = platform::StdioMode::null,
                                          .stdout_mode = platform::StdioMode::pipe,
                                          .stderr_mode = platform::StdioMode::pipe});
    ASSERT_TRUE(child) << child.error().to_string();
    // One deadline covers both reads and the wait, so a case takes about 60 seconds at most, not
    // three times that. The pipes are read before the wait because a child blocked on a full pipe
    // would never exit.
    const auto deadline = platform::monotonic_now() + 60s;
    auto errors = child->stderr_pipe->read_until(4096, deadline);
    auto output = child->stdout_pipe->read_until(4096, deadline);
    auto status = child->process.wait_until(deadline);
    // Two checks: the wait itself worked, and it yielded an exit status before the deadline.
    ASSERT_TRUE(status && *status) << "setup did not end";
    EXPECT_EQ(**status, 1u);
    // A failed read becomes "?", which matches no expected text, so it fails the comparison
    // instead of being dereferenced.
    EXPECT_EQ(errors.value_or("?"), "Tovrel Setup: " + c.message + "\n");
    EXPECT_EQ(output.value_or("?"), "");
  }
}

// Started without a standard error handle, the program shows the box (recorded in test builds);
// with one, it shows none.
TEST(SetupProgram, BoxOnlyWithoutAnErrorHandle) {
  TempDir dir;
  const fs::path boxes = dir / "boxes";
  ASSERT_TRUE(platform::set_environment_variable("NORVA_TEST_MESSAGE_BOXES", platform::path_to_utf8(boxes)));
  // An ASSERT inside this lambda leaves only the lambda; the test goes on to its next statement.
  auto run = [&](bool with_error_handle) {
    platform::ProcessOptions options{.program = platform::path_from_utf8(NORVA_SETUP_EXE),
                                     .arguments = {"--Uninstall"},
                                     .stdin_mode = platform::StdioMode::null,
                                     .stdout_mode = platform::StdioMode::null,
                                     .stderr_mode = platform::StdioMode::pipe};
#ifdef _WIN32
    // The child inherits our (absent) error handle.
    std::optional<platform::ScopedNoStandardError> no_console;
    if (!with_error_handle) {
      no_console.emplace();
      options.stderr_mode = platform::StdioMode::inherit;
    }
#else
    // A shell closes the error stream for it: closing our own here would let the child's pipes
    // or process handle take its number.
    if (!with_error_handle) {
      // The shell receives the setup's path as $0, closes descriptor 2 and is replaced through
      // exec, so the exit status read below is the setup's own. The arguments must be built before
      // the next line overwrites options.program, which they read.
      options.arguments = {"-c", "exec \"$0\" --Uninstall 2>&-", platform::path_to_utf8(options.program)};
      options.program = "/bin/sh";
    }
#endif
    auto child = platform::start_process(options);
#ifdef _WIN32
    // Our own error handle is needed again once the child has started, before the checks below can
    // report anything.
    no_console.reset();
#endif
    ASSERT_TRUE(child) << child.error().to_string();
    auto status = child->process.wait_until(platform::monotonic_now() + 60s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, 1u);
  };
  run(true);
  // Checked between the two runs, so a box shown by the first cannot be mistaken for the second's.
  EXPECT_EQ(read_all(boxes), "");
  run(false);
  const std::string recorded = read_all(boxes);
  EXPECT_TRUE(recorded.starts_with("Tovrel\n")) << recorded;
  EXPECT_NE(recorded.find("NRV-SETUP-001"), std::string::npos) << recorded;
  // Exactly one terminator means one recorded box; a second box would raise the count to 2.
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\0'), 1);
  (void)platform::set_environment_variable("NORVA_TEST_MESSAGE_BOXES", "");
}

}  // namespace
}  // namespace norva::setup
