// The supervision shared by the measurement and discovery runs: preparing the report path,
// starting the worker, polling it against its deadlines, the grace period after a ready report,
// and ending it with a bounded wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time/clock.h"
#include "launcher/src/boot/launch_environment.h"
#include "platform/process.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

inline constexpr std::chrono::milliseconds kWorkerPoll{50};
inline constexpr std::chrono::milliseconds kWorkerGrace{1000};
inline constexpr std::chrono::milliseconds kWorkerGracePoll{25};
inline constexpr std::chrono::milliseconds kWorkerEndWait{10'000};
inline constexpr std::string_view kOldReportNotRemoved = "nao foi possivel remover o relatorio antigo ";

// Where a report lies: in the launcher's own reports folder, inside the folder the client writes
// its requests to, where whatever stands at the folder's name (a link that would have our
// deletions and the worker's report land elsewhere) is removed without being followed; or in a
// folder that is only made when missing (the data folder itself, for the probe).
enum class ReportFolder { own, existing };

// Creates the report's folder (the OS error alone on failure) and makes sure nothing is left at
// the report path, whatever stood there: a refused deletion, or anything still there after it,
// fails.
base::Result<void> prepare_report_path(const std::filesystem::path& report_path, ReportFolder folder);

// Waits on the process for at most `pause` so an exit is seen at once; under a test clock it only
// waits a real millisecond and moves the clock by the pause.
void pause_on_worker(platform::Process& process, std::chrono::milliseconds pause);

// Terminates with code 1 and waits at most kWorkerEndWait; false when the worker is still alive
// (or its end could not be seen) and has been let go.
bool end_worker(platform::Process& process);

enum class SupervisionEndKind { ready, exited, run_deadline, hard_deadline, cancelled, supervision_error };

struct SupervisionEnd {
  SupervisionEndKind kind = SupervisionEndKind::exited;
  uint32_t exitCode = 0;   // for exited
  std::string error;       // for supervision_error: the OS error's text
  bool abandoned = false;  // a worker that outlived its kill
};

// The polling loop: deadlines, cancel, readiness (then grace and kill), exit. The process is
// ended (or abandoned) on every path but `exited`.
SupervisionEnd supervise_worker(platform::Process& process, const shared::ProgressWindowState& progress,
                                base::MonotonicTime hard_deadline, std::chrono::milliseconds run_duration,
                                const std::function<bool()>& report_ready);

// "exit-" and the code read as a signed 32-bit number.
std::string exit_outcome(uint32_t code);

#ifdef NORVA_TESTING
namespace test_hooks {
// Shortens the wait after a kill (nothing: kWorkerEndWait).
void set_worker_end_wait(std::optional<std::chrono::milliseconds> wait);
// Lengthens or shortens the grace after a ready report (nothing: kWorkerGrace).
void set_worker_grace(std::optional<std::chrono::milliseconds> grace);
}  // namespace test_hooks
#endif

}  // namespace norva::launcher
