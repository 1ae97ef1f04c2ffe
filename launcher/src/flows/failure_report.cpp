/*
 * Renders the error to text once and drives the error stream, the failure classification and the
 * message box from that same string, so all three describe the same failure.
 */
#include "launcher/src/flows/failure_report.h"

#include <string>

#include "diagnostics/src/lib/run.h"
#include "launcher/src/failure/failure_classification.h"
#include "launcher/src/failure/launcher_error_message.h"
#include "launcher/src/flows/run_flow.h"
#include "launcher/src/state/standard_streams.h"
#include "norva/build_config.h"
#include "shared/src/message_box.h"

namespace norva::launcher {

void report_failed_run(const base::Error& error) {
  const std::string text = error.to_string();
  write_standard_error(std::string(kProductName) + " Launcher: " + text + "\n");
  // Text that matches no classification records no event and requests no flush; the message box
  // call still follows.
  if (auto diagnosis = classify_failure_text(text)) {
    diagnostics::record_launcher_event("runtime-error", diagnosis_value(*diagnosis), config::kLauncherBuildIdentity);
    diagnostics::request_flush();
  }
  shared::show_error_box_without_console(kProductName, describe_launcher_error(text));
}

}  // namespace norva::launcher
