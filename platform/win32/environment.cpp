/*
 * Reads, sets and lists the environment variables of this process, converting between the narrow
 * text of callers and the wide text of Windows.
 */
#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/os_error.h"
#include "platform/win32/text.h"

namespace norva::platform {

std::optional<std::string> get_environment_variable(std::string_view name) {
  const std::wstring wide_name = win32::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // A variable with an empty value also gives length 0, so a stale error must not make it look
    // missing.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the length leaves out the NUL, otherwise it is the size needed with it. With 64
    // characters of room, a 63-character value fits; one of 64 returns 65 and is read again. The
    // loop also covers a value that grows between calls.
    if (length < value.size()) {
      value.resize(length);
      return win32::narrow(value);
    }
    value.resize(length);  // includes the terminator
  }
}

base::Result<void> set_environment_variable(std::string_view name, std::string_view value) {
  // An empty value is stored as such; removing a variable would take a null pointer.
  if (!SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str())) return win32::fail_last();
  return {};
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  // Entries lie end to end, each with its NUL, and an empty one ends the block.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    // Entries such as "=C:=C:\dir" hold per-drive folders, not variables.
    if (entry[0] != L'=') entries.push_back(win32::narrow(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace norva::platform
