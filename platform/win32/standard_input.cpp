/*
 * Reads this process's standard input into a string until the stream ends or the byte limit is
 * reached.
 */
#include "platform/standard_input.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/os_error.h"

namespace norva::platform {

base::Result<std::string> read_standard_input(size_t limit) {
  HANDLE stream = ::GetStdHandle(STD_INPUT_HANDLE);
  if (stream == INVALID_HANDLE_VALUE) return win32::fail_last();
  std::string out;
  if (stream == nullptr) return out;
  while (out.size() < limit) {
    char buffer[4096];
    DWORD got = 0;
    // With a limit of 5000, a full first read of 4096 leaves at most 904 for the next.
    DWORD wanted = static_cast<DWORD>(std::min<size_t>(sizeof buffer, limit - out.size()));
    if (!::ReadFile(stream, buffer, wanted, &got, nullptr)) {
      // A pipe whose writer has closed reports its end this way, so it is no failure.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      return win32::fail_last();
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  return out;
}

}  // namespace norva::platform
