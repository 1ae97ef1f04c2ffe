// A stand-in for norva_launcher that answers "--selfcheck" as its patchable block says: the exact
// bytes to print, the exit code, and whether to keep running afterwards. Fixtures patch the block
// in copies of this program (fake_launcher_patch.h, make_fixtures.py). Each start appends its
// process id as one line to the file named by NORVA_FAKE_LAUNCHER_STARTS, so a test can tell
// whether it ran and that it is gone.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/process_arguments.h"
#include "platform/standard_output.h"
#include "shared/src/message_box.h"
#include "testing/fake_launcher/fake_launcher_block.h"

extern "C" {
// Not const: the compiler must read what a fixture wrote into the file, not fold the initialiser.
__attribute__((used)) norva::testing_support::FakeLauncherBlock norva_fake_launcher_block = {
    {'N', 'O', 'R', 'V', 'A', '-', 'F', 'A', 'K', 'E', '-', 'B', 'L', 'O', 'C', 'K'},
    0,
    0,
    sizeof(NORVA_FAKE_DEFAULT_OUTPUT) - 1,
    NORVA_FAKE_DEFAULT_OUTPUT};
}

// A "--repair" start appends "<arguments> lock-free|lock-held|lock-absent" to the file named by
// NORVA_FAKE_LAUNCHER_REPAIRS, telling whether launcher.lock (NORVA_FAKE_LAUNCHER_LOCK) was free.
// With NORVA_FAKE_LAUNCHER_REPAIR_FAILS set, the run first fails with that text as the launcher's
// entry reports it (its error line, and the box when there is no console), saves the recorded
// boxes (NORVA_TEST_MESSAGE_BOXES) and exits with 1; the line comes last, so a test that sees it
// finds the boxes written.
int record_repair_start(const std::vector<std::string>& args) {
  int status = 0;
  if (const char* failure = std::getenv("NORVA_FAKE_LAUNCHER_REPAIR_FAILS"); failure && *failure) {
    (void)norva::platform::write_standard_error(std::string("Tovrel Launcher: ") + failure + "\n");
    norva::shared::show_error_box_without_console("Tovrel", failure);
    norva::platform::save_recorded_message_boxes();
    status = 1;
  }
  const char* log = std::getenv("NORVA_FAKE_LAUNCHER_REPAIRS");
  if (log == nullptr || *log == '\0') return status;
  std::string line;
  for (const auto& arg : args) line += arg + " ";
  {
    // Closed before the line is written: a test that has seen the line may take the lock at once.
    const char* lock_path = std::getenv("NORVA_FAKE_LAUNCHER_LOCK");
    auto lock = norva::platform::File::open(lock_path ? norva::platform::path_from_utf8(lock_path) : "",
                                            {.access = norva::platform::FileAccess::read_write});
    line += !lock ? "lock-absent" : lock->try_lock_exclusive() ? "lock-free" : "lock-held";
  }
  if (std::FILE* out = std::fopen(log, "ab")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
  return status;
}

int main() {
  if (const char* starts = std::getenv("NORVA_FAKE_LAUNCHER_STARTS"); starts && *starts) {
    if (std::FILE* counter = std::fopen(starts, "ab")) {
      std::fprintf(counter, "%u\n", static_cast<unsigned>(norva::platform::current_process_id()));
      std::fclose(counter);
    }
  }
  const auto args = norva::platform::process_arguments();
  if (!args.empty() && args[0] == "--repair") return record_repair_start(args);
  if (args.empty() || args[0] != "--selfcheck") return 2;

  const volatile norva::testing_support::FakeLauncherBlock* block = &norva_fake_launcher_block;
  std::string output;
  const uint32_t length = block->output_length < sizeof(block->output) ? block->output_length : sizeof(block->output);
  for (uint32_t i = 0; i < length; ++i) output += block->output[i];
  (void)norva::platform::write_standard_output(output);
  // A hang ends by itself after a minute: under Wine a child left running holds its test's
  // output open, so a forgotten one must not stall the run.
  if (block->hang) std::this_thread::sleep_for(std::chrono::seconds(60));
  return static_cast<int>(block->exit_code);
}
