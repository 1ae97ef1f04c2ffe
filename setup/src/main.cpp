#include "base/process_exit.h"
#include "setup/src/embedded_launcher.h"
#include "setup/src/setup_transaction.h"

#ifdef NORVA_TESTING
#include "platform/dialog.h"
#endif

int main() {
  const int status =
      norva::setup::setup_main(norva::setup::process_setup_environment(), norva::setup::embedded_launcher_image());
#ifdef NORVA_TESTING
  // Test builds record message boxes instead of showing them; a process test reads them back.
  norva::platform::save_recorded_message_boxes();
#endif
  norva::base::exit_process(status);
}
