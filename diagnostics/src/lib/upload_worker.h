// The "diagnostics-upload" thread: what it is handed and how it is started.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "diagnostics/src/lib/upload_channel.h"
#include "diagnostics/src/lib/upload_pass.h"
#include "diagnostics/src/lib/upload_schedule.h"
#include "diagnostics/src/lib/upload_state.h"

namespace norva::diagnostics {

// Moved into the thread when the run starts.
struct UploadWorkerContext {
  UploadReceiver receiver;
  std::string runId;
  std::string installationId;
  std::string buildId;
  std::string source;
  std::filesystem::path directory;
  std::shared_ptr<UploadState> uploadState;
};

// The thread body: runs until no sender of the channel is left.
void upload_worker(UploadWorkerContext context);

// Runs a pass with what the thread carries between passes.
using UploadPassRunner = std::function<PassEnd(UploadMemory&)>;

// The thread's loop one wake-up at a time: wait for a flush request, then run
// a pass when one is due.
class UploadLoop {
 public:
  UploadLoop(UploadReceiver& receiver, std::string_view run_id, UploadPassRunner pass);

  // Waits at most `wait` for a message, then runs a pass if one is due; false
  // once no sender is left.
  bool step(std::chrono::milliseconds wait);

  const UploadSchedule& schedule() const { return schedule_; }
  const UploadMemory& memory() const { return memory_; }

 private:
  UploadReceiver& receiver_;
  UploadPassRunner pass_;
  UploadSchedule schedule_;
  UploadMemory memory_;
};

// Starts the detached "diagnostics-upload" thread running upload_worker; false
// when the system refuses a new thread (the context, and with it the receiving
// end, is then dropped).
bool start_upload_thread(UploadWorkerContext context);

#ifdef NORVA_TESTING
namespace test_hooks {
// Replaces the thread start for the whole process, so tests can hold the
// receiving end themselves; an empty function restores the real start.
using UploadThreadStarter = std::function<bool(UploadWorkerContext)>;
void set_upload_thread_starter(UploadThreadStarter starter);
}  // namespace test_hooks
#endif

}  // namespace norva::diagnostics
