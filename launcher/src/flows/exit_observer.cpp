#include "launcher/src/flows/exit_observer.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/time/clock.h"
#include "diagnostics/src/lib/client_exit.h"
#include "launcher/src/boot/observer_handover.h"
#include "launcher/src/boot/runtime_exit_observer.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/standard_input.h"
#include "platform/standard_output.h"

namespace norva::launcher {

namespace {

constexpr std::string_view kReady = "ready";
constexpr auto kHandOverTime = std::chrono::seconds(3);

}  // namespace

int run_exit_observer() {
  auto input = platform::read_standard_input(kMaxObserverSpecBytes + 1);
  if (!input || input->size() > kMaxObserverSpecBytes) return 0;
  auto spec = read_observer_spec(*input);
  if (!spec || !is_valid_observer_spec(*spec)) return 0;
  auto client = platform::open_process(spec->pid);
  if (!client) return 0;
  // The id may have been given to another process since the launcher armed us.
  auto created = client->creation_time();
  if (!created || *created == 0 || *created != spec->created) return 0;
  if (!platform::write_standard_output(kReady)) return 0;

  auto code = wait_for_process_exit_code(*client);
  if (!code) return 0;
  diagnostics::record_client_exit({.directory = platform::path_from_utf8(spec->directory),
                                   .installationId = spec->installation,
                                   .runId = spec->run,
                                   .buildId = spec->build,
                                   .backend = spec->backend,
                                   .software = spec->software,
                                   .checkpoint = spec->checkpoint,
                                   .processId = spec->pid,
                                   .exitCode = static_cast<int32_t>(*code),
                                   .startup = std::move(spec->startup)});
  return 0;
}

bool attach_exit_observer(const std::string& spec_text, platform::PipeWriter input, platform::PipeReader output) {
  const auto deadline = base::monotonic_now() + kHandOverTime;
  bool written = input.write_all(spec_text, deadline).has_value();
  input.close();  // the observer reads to the end of its input
  if (!written) return false;
  auto answer = output.read_until(kReady.size(), deadline);
  return answer && *answer == kReady;
}

ObserverHandOver start_exit_observer(const std::filesystem::path& program, const std::string& spec_text) {
  platform::ProcessOptions options;
  options.program = program;
  options.arguments = {"--observe-native-exit"};
  options.stdin_mode = platform::StdioMode::pipe;
  options.stdout_mode = platform::StdioMode::pipe;
  options.stderr_mode = platform::StdioMode::null;
  options.no_window = true;
  // Its own folder, not ours: started from the shortcut we work in the program folder, and the
  // observer lives on until the game ends. Windows cannot move or remove a folder some process works
  // in, so an uninstall just after the game could not remove the program folder.
  options.working_directory = program.parent_path();
  auto started = platform::start_process(options);
  if (!started) return {};
  platform::Process& child = started->process;
  if (!started->stdin_pipe || !started->stdout_pipe) {
    child.kill_and_wait();
    return {.terminatedWith = child.exit_code().value_or(0)};
  }

  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  try {
    std::thread attach([answer, spec_text, input = std::move(*started->stdin_pipe),
                        output = std::move(*started->stdout_pipe)]() mutable {
      platform::set_current_thread_name("exit-observer-attach");
      answer->set_value(attach_exit_observer(spec_text, std::move(input), std::move(output)));
    });
    // Not joined: a pipe operation still pending ends when the child is ended or its deadline passes.
    attach.detach();
  } catch (...) {
    child.kill_and_wait();
    return {.terminatedWith = child.exit_code().value_or(0)};
  }
  if (answered.wait_for(kHandOverTime) == std::future_status::ready && answered.get()) return {.ready = true, .terminatedWith = std::nullopt};
  child.kill_and_wait();
  return {.terminatedWith = child.exit_code().value_or(0)};
}

ObserverHandOver hand_over_exit_observer() {
  auto pending = take_pending_exit_observer();
  if (!pending) return {};
  auto text = write_observer_spec(pending->spec);
  if (!text) return {};
  return start_exit_observer(pending->program, *text);
}

}  // namespace norva::launcher
