#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace norva::launcher {

inline constexpr const char* kSelfcheckToken = "norva-ambervoltic-launcher-selfcheck-ok";

// The process arguments after the program name, as UTF-8.
using Arguments = std::vector<std::string>;

// The run flow: a straight sequence of stages on the main thread.
base::Result<void> run_launcher(const Arguments& args);

// Process entry: dispatches on the first argument and turns the run's result
// into the exit status (0 success, 1 failed run).
int launcher_main(const Arguments& args);

}  // namespace norva::launcher
