#pragma once

#include "launcher/src/flows/launch_arguments.h"

namespace norva::launcher {

// Process entry: dispatches on the first argument and turns the run's result
// into the exit status (0 success, 1 failed run).
int launcher_main(const Arguments& args);

}  // namespace norva::launcher
