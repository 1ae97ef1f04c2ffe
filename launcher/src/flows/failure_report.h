#pragma once

#include "base/error.h"

namespace norva::launcher {

// Tells the user and the diagnostics about a failed run: the error line on
// the error stream, a "runtime-error" event when the failure rules know the
// error, and the localised message box when no console is attached.
void report_failed_run(const base::Error& error);

}  // namespace norva::launcher
