/*
 * Starts the replaced launcher executable and reports only whether the start worked, not how the
 * new process ends. Test builds can put their own function in place of the process start; both
 * ways share the argument list and the error context added at the end.
 */
#include "launcher/src/flows/relaunch.h"

#include <utility>

#include "platform/process.h"

namespace norva::launcher {
namespace {

base::Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto started = platform::start_process({.program = program, .arguments = arguments});
  if (!started) return base::fail(std::move(started.error()));
  return {};  // the handles close here; the new launcher runs on its own
}

#ifdef NORVA_TESTING
test_hooks::RelaunchStarter& starter_override() {
  // Built on first use and empty until a test sets it, so the real start is the default even in
  // test builds.
  static test_hooks::RelaunchStarter starter;
  return starter;
}
#endif

}  // namespace

base::Result<void> relaunch_updated_launcher(const std::filesystem::path& executable, bool repair) {
  std::vector<std::string> arguments;
  if (repair) arguments.emplace_back("--repair");
  base::Result<void> started;
#ifdef NORVA_TESTING
  if (starter_override())
    started = starter_override()(executable, arguments);
  else
#endif
    started = start_detached(executable, arguments);
  return base::with_context(std::move(started), "nao foi possivel retomar o launcher atualizado");
}

#ifdef NORVA_TESTING
namespace test_hooks {
void set_relaunch_starter(RelaunchStarter starter) { starter_override() = std::move(starter); }
}  // namespace test_hooks
#endif

}  // namespace norva::launcher
