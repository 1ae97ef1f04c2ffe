/*
 * Runs the self-check against fake launcher programs whose output, exit code and hanging are set
 * per test. A table covers the accepted line forms and the refusals with their exact messages, and
 * two further tests cover the deadline and a program that does not exist. The table runs under the
 * test run time, so a busy machine does not turn its cases into timeouts.
 */
#include <gtest/gtest.h>

#include "platform/process.h"
#include "setup/src/setup_launcher_probe.h"
#include "setup/src/setup_test_support.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;

// One fake launcher and its expected result. An empty message marks a case that must succeed; only
// then is build compared.
struct SelfcheckCase {
  std::string name;
  testing_support::FakeLauncherAnswer answer;
  std::string build;    // expected on success
  std::string message;  // expected error otherwise
};

// Fills the line up to total bytes with line feeds, which the self-check strips, so 1024 bytes
// still yield the plain build. The total must not be below the length of the line itself, or the
// subtraction wraps.
std::string line_padded_to(size_t total) {
  std::string out = "norva-ambervoltic-launcher-selfcheck-ok " + std::string(kReferenceBuild);
  out.append(total - out.size(), '\n');
  return out;
}

TEST(LauncherSelfcheck, FakeLauncherTable) {
  // The two lengths sit on either side of the longest accepted build, 96 characters.
  const std::string build96(96, 'a'), build97(97, 'b');
  const std::string prefix = "norva-ambervoltic-launcher-selfcheck-ok ";
  const SelfcheckCase cases[] = {
      {"plain", {selfcheck_line(kReferenceBuild)}, std::string(kReferenceBuild), ""},
      {"crlf", {prefix + "1.0+x_y-z\r\n"}, "1.0+x_y-z", ""},
      {"no line end", {prefix + "b"}, "b", ""},
      {"trailing blank", {prefix + "b \n"}, "", "launcher selfcheck build is unknown"},
      {"96 characters", {prefix + build96 + "\n"}, build96, ""},
      {"97 characters", {prefix + build97 + "\n"}, "", "launcher selfcheck build is unknown"},
      {"no build", {prefix + "\n"}, "", "launcher selfcheck build is unknown"},
      {"other character", {prefix + "a/b\n"}, "", "launcher selfcheck build is unknown"},
      {"1024 bytes", {line_padded_to(1024)}, std::string(kReferenceBuild), ""},
      {"1025 bytes", {line_padded_to(1025)}, "", "trusted launcher selfcheck output exceeded its bound"},
      {"valid line then exit 3", {selfcheck_line(kReferenceBuild), 3}, "", "trusted launcher selfcheck failed"},
      {"invalid UTF-8", {prefix + "b\xff\n"}, "", "launcher selfcheck was not UTF-8"},
      {"surrogate in UTF-8", {prefix + "b\xed\xa0\x80\n"}, "", "launcher selfcheck was not UTF-8"},
      {"empty", {""}, "", "launcher selfcheck format is unknown"},
      {"only line ends", {"\r\n\n"}, "", "launcher selfcheck format is unknown"},
      {"prefix without blank",
       {"norva-ambervoltic-launcher-selfcheck-ok\n"},
       "",
       "launcher selfcheck format is unknown"},
      {"leading blank", {" " + selfcheck_line("b")}, "", "launcher selfcheck format is unknown"},
  };
  TempDir dir;
  ScopedVariable selfcheck_time(testing_seam::kSelfcheckTimeVariable, kTestSelfcheckMs);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a program file of its own, so no case has to replace one that has just run.
    const fs::path program = dir / ("fake-" + std::to_string(index++) + ".exe");
    write_fake_launcher(program, c.answer);
    auto build = run_launcher_selfcheck(program);
    if (c.message.empty()) {
      ASSERT_TRUE(build) << build.error().message;
      EXPECT_EQ(*build, c.build);
    } else {
      ASSERT_FALSE(build);
      EXPECT_EQ(build.error().message, c.message);
      EXPECT_EQ(build.error().kind, LauncherProbeErrorKind::unavailable);
    }
  }
}

// A launcher that prints a good line and keeps running is ended at the deadline and is gone.
TEST(LauncherSelfcheck, HangingLauncherTimesOutAndIsEnded) {
  TempDir dir;
  ScopedVariable shipped_limit(testing_seam::kSelfcheckTimeVariable, "");
  StartCounter counter(dir / "starts");
  const fs::path program = dir / "hang.exe";
  // The answer is a good line with exit code 0, and the last value keeps the process running. The
  // good line must not be enough: without an exit there is no result.
  write_fake_launcher(program, {selfcheck_line(kReferenceBuild), 0, true});
  auto build = run_launcher_selfcheck(program);
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message, "trusted launcher selfcheck timed out");
  auto starts = counter.starts();
  // Exactly one start is expected, so the first entry is the process id of the child to look for.
  ASSERT_EQ(starts.size(), 1u);
  // Gone, or (Windows keeps an ended process's id a while) ended.
  if (auto child = platform::open_process(starts[0])) {
    // Waiting until now only asks for the state. A failed wait is folded into an empty value and
    // so counts as still running, which fails the test.
    EXPECT_TRUE(child->wait_until(platform::monotonic_now()).value_or(std::nullopt).has_value())
        << "the self-check child outlived its run";
  }
}

TEST(LauncherSelfcheck, MissingProgramCannotStart) {
  TempDir dir;
  auto build = run_launcher_selfcheck(dir / "absent.exe");
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message, "trusted launcher selfcheck could not start");
}

}  // namespace
}  // namespace norva::setup
