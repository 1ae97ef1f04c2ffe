/*
 * Runs a launcher with --selfcheck and turns what it prints into a build string or an error.
 * run_launcher_selfcheck starts the child with a piped stdout, collect_output polls pipe and
 * process until the output is complete or a limit is hit, and judge_output checks the collected
 * text. The child is ended before its result is looked at, on success and failure alike. Errors
 * made here go through selfcheck_fail, so they carry the kind unavailable and no HRESULT.
 */
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "setup/src/setup_launcher_probe.h"
#include "setup/src/setup_launcher_probe_seam.h"

namespace norva::setup {

namespace fs = std::filesystem;

namespace {

constexpr auto kSelfcheckRunTime = std::chrono::seconds(3);
constexpr auto kPollPause = std::chrono::milliseconds(10);

std::chrono::milliseconds selfcheck_run_time() {
#ifdef NORVA_TESTING
  if (auto run_time = testing_seam::selfcheck_run_time()) return *run_time;
#endif
  return kSelfcheckRunTime;
}

std::unexpected<LauncherProbeError> selfcheck_fail(std::string message) {
  return std::unexpected(LauncherProbeError{std::move(message), LauncherProbeErrorKind::unavailable, std::nullopt});
}

// Decodes each sequence and checks the code point as well as the byte pattern. ED A0 80 has a
// proper lead and proper continuation bytes but decodes to 0xD800, a surrogate, and fails; C0 80
// decodes to 0, below the two-byte minimum of 0x80, and fails as overlong.
bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence sits at i + extra and must exist before the loop below reads
    // it: a lone C3 as the whole text gives 0 + 1 >= 1 and fails.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool is_build_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

// The loop of one run: what the child printed and whether it ended with 0.
ProbeResult<std::pair<std::string, bool>> collect_output(platform::StartedProcess& child,
                                                         platform::MonotonicTime started) {
  std::string output;
  std::optional<bool> exited_zero;
  char buffer[kSelfcheckOutputLimit];
  for (;;) {
    // Tested at the top of each round, so a child that keeps printing meets the deadline just as a
    // silent one does.
    if (platform::monotonic_now() - started >= selfcheck_run_time())
      return selfcheck_fail("trusted launcher selfcheck timed out");
    auto waiting = child.stdout_pipe->bytes_available();
    if (!waiting) return selfcheck_fail("trusted launcher selfcheck pipe failed");
    // The output never grows past the limit, so this subtraction cannot wrap. The same check keeps
    // the waiting bytes within the buffer, whose size is that limit.
    if (*waiting > kSelfcheckOutputLimit - output.size())
      return selfcheck_fail("trusted launcher selfcheck output exceeded its bound");
    if (*waiting > 0) {
      size_t filled = 0;
      // Asks only for bytes already reported as waiting. One read may return fewer, so the rest is
      // fetched in further turns.
      while (filled < *waiting) {
        auto got = child.stdout_pipe->read(std::as_writable_bytes(std::span(buffer + filled, *waiting - filled)));
        if (!got || *got == 0) return selfcheck_fail("trusted launcher selfcheck output failed");
        filled += *got;
      }
      output.append(buffer, filled);
      continue;
    }
    // Reached only when the pipe is empty, so the loop ends once the exit is known and a later
    // round found nothing left to read.
    if (exited_zero.has_value()) break;
    // A deadline of now makes this a poll; an empty inner value means the child still runs.
    auto ended = child.process.wait_until(platform::monotonic_now());
    if (!ended) return selfcheck_fail("trusted launcher selfcheck status unavailable");
    if (!*ended) {
      std::this_thread::sleep_for(kPollPause);
      continue;
    }
    exited_zero = **ended == 0;  // one more round drains what was written just before the end
  }
  return std::pair{std::move(output), *exited_zero};
}

// The exit code counts before the text: a perfect line followed by exit code 3 is still a failure.
// Line ends are stripped only at the end of the text, so a blank before them stays in the build
// and is refused.
ProbeResult<std::string> judge_output(std::string output, bool exited_zero) {
  if (!exited_zero) return selfcheck_fail("trusted launcher selfcheck failed");
  if (output.size() > kSelfcheckOutputLimit) return selfcheck_fail("launcher selfcheck output exceeded its bound");
  if (!is_valid_utf8(output)) return selfcheck_fail("launcher selfcheck was not UTF-8");
  while (!output.empty() && (output.back() == '\r' || output.back() == '\n')) output.pop_back();
  if (!output.starts_with(kSelfcheckPrefix)) return selfcheck_fail("launcher selfcheck format is unknown");
  std::string build = output.substr(kSelfcheckPrefix.size());
  if (build.empty() || build.size() > kMaxBuildLength) return selfcheck_fail("launcher selfcheck build is unknown");
  for (char c : build)
    if (!is_build_character(c)) return selfcheck_fail("launcher selfcheck build is unknown");
  return build;
}

}  // namespace

// Ends and releases the child whatever happened: no self-check child outlives its run.
void stop_selfcheck_child(platform::StartedProcess& child) {
  (void)child.process.terminate(1);
  (void)child.process.wait();
  if (child.stdout_pipe) child.stdout_pipe->close();
}

ProbeResult<std::string> run_launcher_selfcheck(const fs::path& path) {
  auto started = platform::start_process({.program = path,
                                          .arguments = {"--selfcheck"},
                                          .stdin_mode = platform::StdioMode::null,
                                          .stdout_mode = platform::StdioMode::pipe,
                                          .stderr_mode = platform::StdioMode::null,
                                          .no_window = true});
  if (!started) return selfcheck_fail("trusted launcher selfcheck could not start");
  // The run time is counted from here, after the start has succeeded.
  const auto start = platform::monotonic_now();
  if (!started->stdout_pipe) {
    stop_selfcheck_child(*started);
    return selfcheck_fail("trusted launcher selfcheck output unavailable");
  }
  auto collected = collect_output(*started, start);
  stop_selfcheck_child(*started);
  if (!collected) return std::unexpected(std::move(collected.error()));
  return judge_output(std::move(collected->first), collected->second);
}

}  // namespace norva::setup
