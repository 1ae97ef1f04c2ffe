/*
 * Turns Windows error codes and HRESULTs into base::Error values that carry the number, a portable
 * kind and a message. Plain codes, the last error and wrapped HRESULTs meet in code_error, which
 * takes the text from system_message and, unless the caller names a kind, the kind from
 * kind_of_code. Other HRESULTs are built apart.
 */
#include "platform/win32/os_error.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/win32/text.h"

namespace norva::platform::win32 {

using base::OsErrorKind;

namespace {

// Missing from mingw-w64's headers.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// FormatMessageW allocates its buffer with LocalAlloc, so it has to go back through LocalFree, not
// delete.
struct LocalFreer {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

// The system's text for the code, without the trailing line break; empty when it has none.
std::string system_message(uint32_t code) {
  // With ALLOCATE_BUFFER the call stores a pointer here, hence the cast. IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, since no arguments are passed.
  wchar_t* raw = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreer> owned(raw);
  if (length == 0 || raw == nullptr) return {};
  std::wstring_view text(raw, length);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' || text.back() == L'\t'))
    text.remove_suffix(1);
  return narrow(text);
}

}  // namespace

// Codes that callers handle alike share one kind. An unlisted code becomes other, and only its
// number then tells it apart.
OsErrorKind kind_of_code(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OsErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return OsErrorKind::access_denied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return OsErrorKind::already_exists;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return OsErrorKind::disk_full;
    case ERROR_SHARING_VIOLATION:
      return OsErrorKind::sharing_violation;
    case ERROR_LOCK_VIOLATION:
      return OsErrorKind::lock_violation;
    case ERROR_OPERATION_ABORTED:
      return OsErrorKind::interrupted;
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      return OsErrorKind::timed_out;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return OsErrorKind::invalid_input;
    default:
      return OsErrorKind::other;
  }
}

base::Error code_error(uint32_t code, std::optional<OsErrorKind> kind) {
  std::string message = system_message(code);
  if (message.empty()) message = "erro desconhecido do sistema";
  return base::Error::from_os({static_cast<int64_t>(code), kind.value_or(kind_of_code(code)), std::move(message)});
}

// GetLastError is read while the argument is evaluated, before FormatMessageW can overwrite it.
// Nothing that sets the last error may run between the failed call and this one.
base::Error last_error(std::optional<OsErrorKind> kind) { return code_error(::GetLastError(), kind); }

base::Error hresult_error(long hresult) {
  auto code = static_cast<uint32_t>(hresult);
  // 0x80070005 has the Win32 facility and code 5, so it becomes ERROR_ACCESS_DENIED with kind
  // access_denied.
  if (HRESULT_FACILITY(hresult) == FACILITY_WIN32) return code_error(HRESULT_CODE(hresult));
  std::string message = system_message(code);
  if (message.empty()) message = "erro desconhecido do sistema";
  return base::Error::from_os({static_cast<int64_t>(code), OsErrorKind::other, std::move(message)});
}

}  // namespace norva::platform::win32
