/*
 * Writes a failed run's error to standard error as one line, prefixed with the product name.
 */
#include "launcher/src/core/failure_report.h"

#include <string>

#include "launcher/src/core/run_flow.h"
#include "launcher/src/core/standard_streams.h"

namespace norva::launcher {

void report_failed_run(const base::Error& error) {
  write_standard_error(std::string(kProductName) + " Launcher: " + error.to_string() + "\n");
}

}  // namespace norva::launcher
