#include "launcher/src/install/candidate_selfcheck.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::fail;
using base::Result;

constexpr auto kPollPause = std::chrono::milliseconds(10);

// Reads what the pipe holds now without blocking. Into `kept` while it stays within the cap
// (nothing kept when `kept` is null); false once the cap would be passed.
Result<bool> drain(platform::PipeReader& pipe, std::string* kept, bool& got_any) {
  auto waiting = pipe.bytes_available();
  if (!waiting) return fail(std::move(waiting.error().context("saida do selfcheck ilegivel")));
  std::array<std::byte, 4096> buffer;
  size_t left = *waiting;
  while (left > 0) {
    auto got = pipe.read(std::span(buffer.data(), std::min(left, buffer.size())));
    if (!got) return fail(std::move(got.error().context("saida do selfcheck ilegivel")));
    if (*got == 0) break;
    got_any = true;
    left -= std::min(left, *got);
    if (kept == nullptr) continue;
    if (kept->size() + *got > kSelfcheckOutputCap) return false;
    kept->append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return true;
}

struct Ended {
  std::string output;
  uint32_t exit_code = 0;
};

// Both pipes are emptied every round; after the end is seen, one more round picks up what was
// written just before it. A grandchild that keeps the pipes open is not waited for.
Result<Ended> collect(platform::StartedProcess& child, platform::MonotonicTime deadline) {
  Ended ended;
  std::optional<uint32_t> code;
  for (;;) {
    bool got_any = false;
    auto out = drain(*child.stdout_pipe, &ended.output, got_any);
    if (!out) return fail(std::move(out.error()));
    if (!*out) return fail("saida do selfcheck excede " + std::to_string(kSelfcheckOutputCap) + " bytes");
    auto err = drain(*child.stderr_pipe, nullptr, got_any);
    if (!err) return fail(std::move(err.error()));
    if (code) {
      // Bounded too: a grandchild may hold the pipes open and keep writing.
      if (!got_any || platform::monotonic_now() >= deadline) break;
      continue;
    }
    if (platform::monotonic_now() >= deadline) return fail("selfcheck nao terminou no prazo");
    auto waited = child.process.wait_until(std::min(deadline, platform::monotonic_now() + kPollPause));
    if (!waited) return fail(std::move(waited.error().context("estado do selfcheck indisponivel")));
    code = *waited;
  }
  ended.exit_code = *code;
  return ended;
}

bool is_expected_line(std::string_view output, std::string_view build_id) {
  const std::string line = std::string(kLauncherSelfcheckToken) + " " + std::string(build_id);
  return output == line || output == line + "\n" || output == line + "\r\n";
}

}  // namespace

Result<void> run_candidate_selfcheck(const fs::path& program, std::string_view build_id,
                                     std::chrono::milliseconds deadline_after) {
  auto started = platform::start_process({.program = program,
                                          .arguments = {"--selfcheck"},
                                          .stdin_mode = platform::StdioMode::null,
                                          .stdout_mode = platform::StdioMode::pipe,
                                          .stderr_mode = platform::StdioMode::pipe});
  if (!started) return fail(std::move(started.error().context("candidato nao iniciou")));
  const auto deadline = platform::monotonic_now() + deadline_after;
  auto ended = collect(*started, deadline);
  // No candidate outlives its check, whatever ended it.
  if (!ended) {
    started->process.kill_and_wait();
    return fail(std::move(ended.error()));
  }
  if (ended->exit_code != 0) return fail("selfcheck terminou com codigo " + std::to_string(ended->exit_code));
  if (!is_expected_line(ended->output, build_id)) return fail("selfcheck respondeu outra identidade");
  return {};
}

}  // namespace norva::launcher
