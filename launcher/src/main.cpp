#include "base/process_exit.h"
#include "launcher/src/flows/launcher_main.h"

#ifdef _WIN32

#include "platform/process_arguments.h"

// Threads may still run when the launcher is done (see base/process_exit.h).
int main() { norva::base::exit_process(norva::launcher::launcher_main(norva::platform::process_arguments())); }

#else

int main(int argc, char** argv) {
  norva::launcher::Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
  norva::base::exit_process(norva::launcher::launcher_main(args));
}

#endif
