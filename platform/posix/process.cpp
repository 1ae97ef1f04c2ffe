#include "platform/process.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <thread>

#include "platform/file.h"
#include "platform/fault_injection.h"
#include "platform/posix/os_error.h"
#include "platform/posix/pidfd.h"
#include "platform/posix/poll_timeout.h"

namespace norva::platform {

using base::Result;
using posix::fail_errno;
using posix::fail_last;

namespace {

// Like Windows' 32-bit exit code: the exit status, or 128 + the signal that ended the process.
uint32_t code_from_siginfo(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  return 128u + static_cast<uint32_t>(info.si_status);
}

uint32_t code_from_status(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  return 128u + static_cast<uint32_t>(WTERMSIG(status));
}

// Waits for the pidfd to report the end; false at the deadline.
Result<bool> wait_pidfd(int pidfd, MonotonicTime deadline) {
  for (;;) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready = ::poll(&entry, 1, posix::poll_timeout_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return fail_last();
  }
}

// Without a pidfd (a kernel or sandbox without it) a started child is polled with short sleeps.
Result<std::optional<uint32_t>> poll_child(pid_t pid, MonotonicTime deadline) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return code_from_status(status);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return fail_last();
    MonotonicTime now = monotonic_now();
    if (now >= deadline) return std::optional<uint32_t>();
    std::this_thread::sleep_for(std::min<MonotonicTime::duration>(deadline - now, std::chrono::milliseconds(5)));
  }
}

// "<pid> (<comm>) <state> ..." : comm may hold blanks and parentheses, so count from the last ')'.
std::optional<uint64_t> start_time_from_stat(std::string_view stat) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  constexpr int kStartTimeField = 22;
  int field = 2;  // the comm field just ended
  while (!rest.empty()) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    size_t end = std::min(rest.find(' '), rest.size());
    if (end == 0) break;
    if (++field == kStartTimeField) {
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
      if (ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<uint32_t>> Process::wait_until(MonotonicTime deadline) {
  if (exit_code_) return exit_code_;
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::wait, {})) return std::unexpected(*fault);
#endif
  if (!handle_.valid()) {
    auto polled = poll_child(static_cast<pid_t>(id_), deadline);
    if (polled && *polled) exit_code_ = *polled;
    return polled;
  }
  auto ended = wait_pidfd(handle_.get(), deadline);
  if (!ended) return std::unexpected(std::move(ended.error()));
  if (!*ended) return std::optional<uint32_t>();
  siginfo_t info{};
  // Our own child is reaped here. An opened process is only looked at: its code is readable only
  // when it is our child, and it stays for the handle that started it.
  int options = started_by_us_ ? WEXITED : WEXITED | WNOWAIT;
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle_.get()), &info, options) != 0) {
    if (errno != EINTR) return fail_last();
  }
  exit_code_ = code_from_siginfo(info);
  return exit_code_;
}

Result<void> Process::terminate(uint32_t /*exit_code*/) {
  if (exit_code_) return {};
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::terminate, {})) return std::unexpected(*fault);
#endif
  int rc =
      handle_.valid() ? posix::pidfd_send_signal(handle_.get(), SIGKILL) : ::kill(static_cast<pid_t>(id_), SIGKILL);
  if (rc == 0 || errno == ESRCH) return {};  // ESRCH: it has already ended
  return fail_last();
}

void Process::kill_and_wait() {
  (void)terminate(1);
  (void)wait();
}

Result<uint64_t> Process::creation_time() const {
  auto created = platform::creation_time(id_);
  if (!created) return fail_errno(ESRCH);
  return *created;
}

Result<Process> open_process(uint32_t pid) {
  if (pid == 0) return fail_errno(ESRCH);
  int pidfd = posix::pidfd_open(static_cast<pid_t>(pid));
  if (pidfd < 0) return fail_last();
  return Process(UniqueHandle(pidfd), pid, false);
}

std::optional<uint64_t> creation_time(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto file = File::open("/proc/" + std::to_string(pid) + "/stat", {});
  if (!file) return std::nullopt;
  auto stat = file->read_up_to(4096);
  if (!stat) return std::nullopt;
  return start_time_from_stat(*stat);
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

void set_current_thread_name(std::string_view name) {
  std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace norva::platform
