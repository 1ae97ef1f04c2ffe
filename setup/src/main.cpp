#include "base/process_exit.h"
#include "setup/src/embedded_launcher.h"
#include "setup/src/setup_transaction.h"

int main() {
  norva::base::exit_process(
      norva::setup::setup_main(norva::setup::process_setup_environment(), norva::setup::embedded_launcher_image()));
}
