#include "diagnostics/src/lib/upload_worker.h"

#include <optional>
#include <utility>

#include "base/time/clock.h"
#include "diagnostics/src/lib/diagnostics_client.h"

namespace norva::diagnostics {

UploadLoop::UploadLoop(UploadReceiver& receiver, std::string_view run_id, UploadPassRunner pass)
    : receiver_(receiver), pass_(std::move(pass)), schedule_(base::monotonic_now(), run_id) {}

bool UploadLoop::step(std::chrono::milliseconds wait) {
  auto received = receiver_.receive_for(wait);
  if (!received && received.error() == ReceiveError::disconnected) return false;
  // Flushes speed up only the start of a run; after that the schedule stands,
  // so a burst of recorded failures cannot turn into a burst of requests.
  if (received && !memory_.upload_step_reached) schedule_.bring_forward(base::monotonic_now());
  if (!schedule_.due(base::monotonic_now())) return true;
  PassEnd end = pass_(memory_);
  schedule_.pass_ended(base::monotonic_now(), end == PassEnd::failed);
  return true;
}

void upload_worker(UploadWorkerContext context) {
  std::optional<DiagnosticsClient> client;
  // Without a client the passes still clean the spool.
  if (auto built = build_diagnostics_client(diagnostics_origin())) client.emplace(std::move(*built));
  const DiagnosticsClient* sender = client ? &*client : nullptr;
  UploadLoop loop(context.receiver, context.runId, [&](UploadMemory& memory) {
    return run_upload_pass(context.directory, *context.uploadState, sender, memory);
  });
  while (loop.step(kUploadWakeInterval)) {
  }
}

}  // namespace norva::diagnostics
