#include "launcher/src/core/exit_observer.h"

namespace norva::launcher {

int run_exit_observer() {
  // Nothing in this build starts the client, so no launcher hands over a
  // process to watch: end as the observer ends on every refused hand-over.
  return 0;
}

}  // namespace norva::launcher
