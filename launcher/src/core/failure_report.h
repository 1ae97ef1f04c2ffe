#pragma once

#include "base/error.h"

namespace norva::launcher {

// Tells the user and the diagnostics about a failed run: the error line on
// the error stream.
void report_failed_run(const base::Error& error);

}  // namespace norva::launcher
