#include "launcher/src/flows/launcher_main.h"

#include "launcher/src/flows/exit_observer.h"
#include "launcher/src/flows/failure_report.h"
#include "launcher/src/flows/run_flow.h"

namespace norva::launcher {

int launcher_main(const Arguments& args) {
  if (!args.empty() && args[0] == "--observe-native-exit") return run_exit_observer();
  auto result = run_launcher(args);
  if (result) {
    // Only a successful run leaves a watcher behind for the client it started.
    (void)hand_over_exit_observer();
    return 0;
  }
  report_failed_run(result.error());
  return 1;
}

}  // namespace norva::launcher
