#include "platform/process.h"

#include <windows.h>

#include <chrono>

#include "platform/win32/os_error.h"
#include "platform/fault_injection.h"
#include "platform/win32/text.h"

namespace norva::platform {

using base::Result;
using win32::fail_last;

namespace {

// Milliseconds for WaitForSingleObject: INFINITE for no deadline, 0 to poll. Longer waits are cut
// below INFINITE and repeated.
DWORD wait_ms(MonotonicTime deadline) {
  if (deadline == MonotonicTime::max()) return INFINITE;
  MonotonicTime now = monotonic_now();
  if (deadline <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

uint64_t ticks(FILETIME time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

std::optional<uint64_t> created_at(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return ticks(created);
}

}  // namespace

Result<std::optional<uint32_t>> Process::wait_until(MonotonicTime deadline) {
  if (exit_code_) return exit_code_;
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::wait, {})) return std::unexpected(*fault);
#endif
  for (;;) {
    DWORD waited = ::WaitForSingleObject(handle_.get(), wait_ms(deadline));
    if (waited == WAIT_OBJECT_0) break;
    if (waited != WAIT_TIMEOUT) return fail_last();
    // A wait may end a little early, or was cut short: go on until the deadline has really passed.
    if (deadline != MonotonicTime::max() && monotonic_now() >= deadline) return std::optional<uint32_t>();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_.get(), &code)) return fail_last();
  exit_code_ = code;
  return exit_code_;
}

Result<void> Process::terminate(uint32_t exit_code) {
  if (exit_code_) return {};
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::terminate, {})) return std::unexpected(*fault);
#endif
  if (::TerminateProcess(handle_.get(), exit_code)) return {};
  auto refused = win32::last_error();
  // An ended process refuses with access denied: it has ended, which is what was asked.
  if (::WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0) return {};
  return std::unexpected(std::move(refused));
}

void Process::kill_and_wait() {
  // A process we may not end (opened only to watch) is not waited for: that could be forever.
  if (terminate(1)) (void)wait();
}

Result<uint64_t> Process::creation_time() const {
  auto created = created_at(handle_.get());
  if (!created) return fail_last();
  return *created;
}

Result<Process> open_process(uint32_t pid) {
  // OpenProcess names a pid that no process has "invalid parameter".
  if (pid == 0) return std::unexpected(win32::code_error(ERROR_INVALID_PARAMETER, base::OsErrorKind::not_found));
  HANDLE raw = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (raw == nullptr) {
    DWORD err = ::GetLastError();
    if (err == ERROR_INVALID_PARAMETER) return std::unexpected(win32::code_error(err, base::OsErrorKind::not_found));
    return win32::fail_code(err);
  }
  return Process(UniqueHandle(raw), pid, false);
}

std::optional<uint64_t> creation_time(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  return created_at(process.get());
}

uint32_t current_process_id() { return ::GetCurrentProcessId(); }

void set_current_thread_name(std::string_view name) {
  // Looked up at run time: older Windows releases lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (set) set(::GetCurrentThread(), win32::widen(name).c_str());
}

}  // namespace norva::platform
