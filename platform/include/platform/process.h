// Child processes. Win32: CreateProcessW (handles not inheritable except the standard ones, passed
// through STARTUPINFOEX's handle list; CREATE_NO_WINDOW; CREATE_UNICODE_ENVIRONMENT), OpenProcess
// with SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, WaitForSingleObject, GetExitCodeProcess,
// TerminateProcess, GetProcessTimes, GetProcessId, GetCurrentProcessId.
// POSIX: posix_spawn (every descriptor above 2 closed in the child), pidfd_open + poll, waitid,
// pidfd_send_signal, /proc/<pid>/stat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/pipe.h"

namespace norva::platform {

// inherit: our own stream (none when we have none); pipe: a pipe to us; null: the null device;
// none: no handle at all, as the shell starts a GUI program, so the child can tell it has no
// console to report to. POSIX has no such start and gives the null device for none: a closed 0, 1
// or 2 would be taken by the child's next open file, and its error lines would land there.
enum class StdioMode { inherit, pipe, null, none };

struct ProcessOptions {
  std::filesystem::path program{};
  std::vector<std::string> arguments{};  // UTF-8, after the program name (which the child sees first)
  // Exactly these NAME=VALUE entries, or nothing to inherit ours.
  std::optional<std::vector<std::string>> environment{};
  std::optional<std::filesystem::path> working_directory{};  // nothing: ours
  StdioMode stdin_mode = StdioMode::inherit;
  StdioMode stdout_mode = StdioMode::inherit;
  StdioMode stderr_mode = StdioMode::inherit;
  bool no_window = false;  // CREATE_NO_WINDOW; POSIX has no console windows and ignores it
};

struct StartedProcess;

// A process handle. Destruction only releases the handle: it neither kills nor waits, since a
// child may rightly outlive its starter. Error paths call kill_and_wait. On POSIX a started child
// that is never waited for stays a zombie until this process ends.
class Process {
 public:
  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;

  uint32_t id() const { return id_; }
  // The exit code once the process has ended by `deadline`, or nothing while it still runs.
  // A deadline already past only polls.
  base::Result<std::optional<uint32_t>> wait_until(MonotonicTime deadline);
  // Waits without a time limit.
  base::Result<uint32_t> wait();
  // The exit code of an ended process; an error while it runs. Like Windows, 32 bits: on POSIX
  // the exit status, or 128 + the signal that ended it. POSIX cannot read the code of a process
  // that it did not start (open_process): that is an error there.
  base::Result<uint32_t> exit_code();
  // Ends the process at once. Win32 gives it `exit_code`; POSIX kills it (SIGKILL), so its code
  // reads 137. Terminating an ended process succeeds.
  base::Result<void> terminate(uint32_t exit_code);
  // For error paths: terminate and wait, errors ignored.
  void kill_and_wait();
  // The process's creation time (see creation_time(pid)).
  base::Result<uint64_t> creation_time() const;

 private:
  friend base::Result<StartedProcess> start_process(const ProcessOptions& options);
  friend base::Result<Process> open_process(uint32_t pid);
  Process(UniqueHandle handle, uint32_t id, bool started_by_us)
      : handle_(std::move(handle)), id_(id), started_by_us_(started_by_us) {}

  UniqueHandle handle_;  // process HANDLE on Win32, pidfd on POSIX (absent where unsupported)
  uint32_t id_ = 0;
  bool started_by_us_ = false;
  std::optional<uint32_t> exit_code_;  // known once the end has been seen
};

struct StartedProcess {
  Process process;
  std::optional<PipeWriter> stdin_pipe;   // present for StdioMode::pipe
  std::optional<PipeReader> stdout_pipe;  // present for StdioMode::pipe
  std::optional<PipeReader> stderr_pipe;  // present for StdioMode::pipe
};

base::Result<StartedProcess> start_process(const ProcessOptions& options);

// Opens a running process by its id to watch it (wait, creation time); not_found when none has it.
base::Result<Process> open_process(uint32_t pid);

// When the process that now has `pid` was created, or nothing when no process has it. Compared with
// a value taken earlier, it tells whether the id still names the same process. The unit is the
// platform's: Win32 FILETIME (100 ns since 1601), Linux the start time in clock ticks since boot
// (/proc/<pid>/stat field 22).
std::optional<uint64_t> creation_time(uint32_t pid);

uint32_t current_process_id();

// Names the calling thread for debuggers and crash reports; best effort. Linux keeps only the first
// 15 bytes.
void set_current_thread_name(std::string_view name);

}  // namespace norva::platform
