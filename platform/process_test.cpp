/*
 * Starts a small helper program as a child and checks what passes between it and its starter:
 * environment, folder, arguments, pipes, exit codes, deadlines and identity. The child's first
 * argument picks its behaviour, and its output and exit code are the evidence. Tests that collect
 * output read the pipe before they wait, except where the output is known to be small. Children
 * that would sleep for a minute are ended by the test itself.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

using namespace std::chrono_literals;

// The first argument is the child's mode; the stdio modes, folder and environment keep their
// defaults until a test sets them.
ProcessOptions child(std::vector<std::string> arguments) {
  return {.program = test::test_child_path(), .arguments = std::move(arguments)};
}

// Reads a pipe to its end (bounded, so a broken child cannot hang the test).
std::string read_all(PipeReader& pipe) { return pipe.read_until(1 << 20, monotonic_now() + 20s).value_or("<error>"); }

// Keeps empty lines and drops text after the last line break: "a\n\nb" gives "a" and "". Carriage
// returns go first, so Windows text output compares equal.
std::vector<std::string> lines(std::string text) {
  std::erase(text, '\r');
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

TEST(ProcessTest, ChildSeesExactlyTheGivenEnvironmentAndFolder) {
  test::TempDir dir;
  const std::vector<std::string> environment = {"ALPHA=1", "BETA=two words", "EMPTY=", "PATHLIKE=C:\\x;/y"};
  ProcessOptions options = child({"env"});
  options.environment = environment;
  options.working_directory = dir.path();
  options.stdout_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  // Reading to the end comes before the wait: a child blocked on a full pipe would never exit.
  std::vector<std::string> seen = lines(read_all(*started->stdout_pipe));
  // A failed wait turns into 4294967295, which cannot pass for the expected code.
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);

  ASSERT_FALSE(seen.empty());
  // The child prints its working folder first. Both sides go through final_path, so the check does
  // not depend on how the child spells the folder.
  EXPECT_EQ(platform::final_path(path_from_utf8(seen.front())).value_or(""), platform::final_path(dir.path()));
  std::vector<std::string> seen_environment(seen.begin() + 1, seen.end());
  std::erase_if(seen_environment, test::added_by_wine);
  std::vector<std::string> expected = environment;
  // Only the set of entries matters, not their order, so both sides are sorted.
  std::sort(seen_environment.begin(), seen_environment.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen_environment, expected);
}

TEST(ProcessTest, ChildStartsInAFolderBeyondMaxPath) {
#ifdef _WIN32
  // Wine's own process start aborts (a heap error on its host side) for such a folder.
  if (test::running_under_wine()) GTEST_SKIP() << "Wine cannot start a process in a folder beyond MAX_PATH";
#endif
  test::TempDir dir;
  std::filesystem::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  ASSERT_TRUE(platform::create_directories(deep).has_value());
  // Six names of 50 characters with their separators add 306, so the limit is passed however short
  // the temporary folder's path is.
  ASSERT_GT(deep.native().size(), 260u);
  ProcessOptions options = child({"env"});
  options.working_directory = deep;
  options.stdout_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  std::vector<std::string> seen = lines(read_all(*started->stdout_pipe));
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(platform::final_path(path_from_utf8(seen.front())).value_or(""), platform::final_path(deep));
}

TEST(ProcessTest, ArgumentsArriveUnchanged) {
  // What command-line quoting gets wrong: blanks, quotes, backslashes before a quote or at the
  // end, empty arguments, text beyond ASCII.
  const std::vector<std::string> arguments = {
      "plain", "", "two words", "tab\there", "quote\"inside", "\"", "trailing\\", "trailing space\\",
      "\\\\server\\share\\", "back\\\\\"quote", "C:\\Program Files\\x", "a\xC3\xA7\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC"};
  // "args" selects the mode and is not printed back. The child prints each later argument on its
  // own line, so a test argument must not contain a line break.
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  ProcessOptions options = child(all);
  options.stdout_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  EXPECT_EQ(lines(read_all(*started->stdout_pipe)), arguments);
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
}

TEST(ProcessTest, StandardOutputCarriesExactBytes) {
  ProcessOptions options = child({"write", "selfcheck-line"});
  options.stdout_mode = StdioMode::pipe;
  options.stderr_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(read_all(*started->stdout_pipe), "selfcheck-line\n");  // no "\r" added on Windows
  EXPECT_EQ(read_all(*started->stderr_pipe), "err\n");
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
}

TEST(ProcessTest, ExitCodesComeBack) {
  // 255 is the largest code that fits the 8 bits POSIX keeps.
  std::vector<uint32_t> codes = {0, 1, 42, 255};
#ifdef _WIN32
  codes.push_back(3221225477u);  // Windows exit codes are 32 bits; POSIX keeps 8
#endif
  for (uint32_t code : codes) {
    auto started = start_process(child({"exit", std::to_string(code)}));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->process.wait().value_or(~0u), code);
    EXPECT_EQ(started->process.exit_code().value_or(~0u), code);  // stays readable
  }
}

TEST(ProcessTest, WaitReturnsStillRunningAtTheDeadline) {
  auto started = start_process(child({"hang"}));
  ASSERT_TRUE(started.has_value());
  Process& process = started->process;
  // While the child runs there is no code to give, and exit_code reports that as an error instead
  // of blocking.
  EXPECT_FALSE(process.exit_code().has_value());

  MonotonicTime start = monotonic_now();
  auto waited = process.wait_until(start + 200ms);
  auto took = monotonic_now() - start;
  ASSERT_TRUE(waited.has_value());
  // Two layers: the outer result says the wait itself worked, the empty inner value says the
  // process had not ended by the deadline.
  EXPECT_FALSE(waited->has_value());
  EXPECT_GE(took, 200ms);
  // The upper bound is loose to allow for a busy machine, yet far below the child's 60 s sleep.
  EXPECT_LT(took, 2s);

  ASSERT_TRUE(process.terminate(1).has_value());
  auto code = process.wait_until(monotonic_now() + 10s);
  ASSERT_TRUE(code.has_value() && code->has_value());
#ifdef _WIN32
  EXPECT_EQ(**code, 1u);
#else
  EXPECT_EQ(**code, 137u);  // 128 + SIGKILL
#endif
  EXPECT_TRUE(process.terminate(1).has_value());  // already ended: nothing to do
}

TEST(ProcessTest, PipesCarryInputAndOutput) {
  ProcessOptions options = child({"echo"});
  options.stdin_mode = StdioMode::pipe;
  options.stdout_mode = StdioMode::pipe;
  options.stderr_mode = StdioMode::null;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value());
  // Only streams set to pipe get a pipe object; the null error stream has none.
  ASSERT_TRUE(started->stdout_pipe && started->stdin_pipe && !started->stderr_pipe);
  // More than a pipe holds, so writing and reading must overlap, as with the observer hand-over.
  std::string big(200 * 1024, 'x');
  // A second thread is needed: if this one wrote everything first, the child would block on its
  // full output, stop reading, and both sides would wait for each other.
  std::thread writer([&] {
    EXPECT_TRUE(started->stdin_pipe->write_all("first|" + big, monotonic_now() + std::chrono::seconds(60)).has_value());
    // The child copies until its input ends. Without this close it would keep running and read_all
    // would wait out its deadline.
    started->stdin_pipe->close();
  });
  std::string echoed = read_all(*started->stdout_pipe);
  writer.join();
  // Six bytes of "first|" and 204800 of filler make 204806.
  EXPECT_EQ(echoed.size(), 6 + big.size());
  EXPECT_TRUE(echoed.starts_with("first|x"));
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
}

TEST(ProcessTest, NullInputReadsAsEmpty) {
  ProcessOptions options = child({"echo"});
  options.stdin_mode = StdioMode::null;
  options.stdout_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value());
  // The child sees end of input at once and so prints nothing; a failed read would show as
  // "<error>".
  EXPECT_EQ(read_all(*started->stdout_pipe), "");
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
}

TEST(ProcessTest, BoundedReadGetsReadyThenStopsAtDeadline) {
  ProcessOptions options = child({"ready-then-hang"});
  options.stdout_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value());
  PipeReader& out = *started->stdout_pipe;
  // The limit equals the length of "ready", so the read can return while the child still holds the
  // pipe open.
  EXPECT_EQ(out.read_until(5, monotonic_now() + 3s).value_or(""), "ready");

  MonotonicTime start = monotonic_now();
  auto nothing = out.read_until(5, start + 100ms);
  // Reaching the deadline with no data is a success with empty text, and the "<error>" default
  // keeps a real failure apart from it.
  EXPECT_EQ(nothing.value_or("<error>"), "");
  EXPECT_GE(monotonic_now() - start, 100ms);
  started->process.kill_and_wait();
}

TEST(ProcessTest, BytesAvailableCountsWaitingOutputAndZeroAtEnd) {
  ProcessOptions options = child({"print", "selfcheck-line"});
  options.stdout_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value());
  // Waiting first makes sure all the output is in the pipe, so the count is exact. This is
  // possible because 14 bytes fit without a reader.
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
  PipeReader& out = *started->stdout_pipe;
  EXPECT_EQ(out.bytes_available().value_or(0), 14u);
  std::array<std::byte, 14> buffer{};
  EXPECT_EQ(out.read(buffer).value_or(0), 14u);
  EXPECT_EQ(out.bytes_available().value_or(99), 0u);  // writer gone: counts as nothing waiting
  // Reading after the end gives 0 bytes, not an error; the default of 99 would expose one.
  EXPECT_EQ(out.read(buffer).value_or(99), 0u);
}

TEST(ProcessTest, WritingToAChildThatLeftIsAnError) {
  ProcessOptions options = child({"exit", "0"});
  options.stdin_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value());
  // Once the child has exited, nobody holds the reading end of its input.
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
  // POSIX raises SIGPIPE for such a write by default, which would end the test program; here the
  // failure has to come back as a result.
  EXPECT_FALSE(started->stdin_pipe->write_all("nobody reads this", monotonic_now() + std::chrono::seconds(60)).has_value());
}

// A child that never reads its input cannot hold the writer past its deadline.
TEST(ProcessTest, WritingToAChildThatDoesNotReadEndsAtTheDeadline) {
  ProcessOptions options = child({"hang"});
  options.stdin_mode = StdioMode::pipe;
  auto started = start_process(options);
  ASSERT_TRUE(started.has_value());
  // 4 MiB is far more than a pipe normally holds, so the write has to block until its deadline.
  auto written = started->stdin_pipe->write_all(std::string(4 << 20, 'x'), monotonic_now() + std::chrono::milliseconds(200));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().os_kind(), base::OsErrorKind::timed_out);
  started->process.kill_and_wait();
}

TEST(ProcessTest, StartFailsForMissingProgram) {
  test::TempDir dir;
  // The folder is new and empty, so the name cannot exist in it.
  auto started = start_process({.program = dir / "no-such-program"});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().os_kind(), base::OsErrorKind::not_found);
}

// A pid can be reused after its process ends, so the creation time is what tells two holders
// apart. The same value must come from the pid, the starter's object and a separately opened one.
TEST(ProcessTest, CreationTimeIdentifiesARunningProcess) {
  auto started = start_process(child({"hang"}));
  ASSERT_TRUE(started.has_value());
  uint32_t pid = started->process.id();
  auto first = creation_time(pid);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(*first, 0u);
  EXPECT_EQ(creation_time(pid), first);
  EXPECT_EQ(started->process.creation_time().value_or(0), *first);

  auto opened = open_process(pid);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(opened->id(), pid);
  EXPECT_EQ(opened->creation_time().value_or(0), *first);
  // A failed wait becomes the value 7 and fails the check; only a successful wait that found the
  // process still running passes.
  EXPECT_FALSE(opened->wait_until(monotonic_now() + 50ms).value_or(std::optional<uint32_t>(7)).has_value());

  started->process.kill_and_wait();
  EXPECT_TRUE(creation_time(current_process_id()).has_value());
  // Ids that name no process of ours to query must give an error, not a made-up time.
  EXPECT_FALSE(creation_time(0).has_value());
  EXPECT_FALSE(creation_time(4000000000u).has_value());  // beyond any pid in use
  EXPECT_FALSE(open_process(4000000000u).has_value());
}

TEST(ProcessTest, OpenedProcessSeesTheEnd) {
  auto started = start_process(child({"hang"}));
  ASSERT_TRUE(started.has_value());
  auto opened = open_process(started->process.id());
  ASSERT_TRUE(opened.has_value());
  // The starter's object ends the child while the opened one watches, so the end must be visible
  // through both.
  ASSERT_TRUE(started->process.terminate(1).has_value());
  auto seen = opened->wait_until(monotonic_now() + 10s);
  ASSERT_TRUE(seen.has_value()) << seen.error().to_string();  // our child: its code is readable
  EXPECT_TRUE(seen->has_value());
  EXPECT_TRUE(started->process.wait().has_value());  // and still there for the starter
}

}  // namespace
}  // namespace norva::platform
