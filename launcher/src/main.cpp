#include "base/process_exit.h"
#include "launcher/src/flows/launcher_main.h"

#ifdef _WIN32
#include "platform/process_arguments.h"
#endif
#ifdef NORVA_TESTING
#include "platform/dialog.h"
#endif

namespace {

// Threads may still run when the launcher is done (see base/process_exit.h).
[[noreturn]] void end_launcher(int status) {
#ifdef NORVA_TESTING
  // Test builds record message boxes instead of showing them; a process test reads them back.
  norva::platform::save_recorded_message_boxes();
#endif
  norva::base::exit_process(status);
}

}  // namespace

#ifdef _WIN32

int main() { end_launcher(norva::launcher::launcher_main(norva::platform::process_arguments())); }

#else

int main(int argc, char** argv) {
  norva::launcher::Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
  end_launcher(norva::launcher::launcher_main(args));
}

#endif
