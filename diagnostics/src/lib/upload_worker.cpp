#include "diagnostics/src/lib/upload_worker.h"

#include <chrono>

namespace norva::diagnostics {

// Holds the receiving end for the life of the run: flush requests are taken
// and the spool is left for the upload passes.
void upload_worker(UploadWorkerContext context) {
  for (;;) {
    auto received = context.receiver.receive_for(std::chrono::seconds(1));
    if (!received && received.error() == ReceiveError::disconnected) return;
  }
}

}  // namespace norva::diagnostics
