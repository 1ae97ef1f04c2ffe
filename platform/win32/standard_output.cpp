/*
 * Writes text to standard output or standard error, repeating after partial writes until all of it
 * is taken.
 */
#include "platform/standard_output.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;

namespace {

Result<void> write_to(DWORD which, std::string_view text) {
  HANDLE stream = ::GetStdHandle(which);
  if (stream == INVALID_HANDLE_VALUE) return win32::fail_last();
  // Without such a stream the text is dropped and the call still succeeds.
  if (stream == nullptr) return {};
  while (!text.empty()) {
    DWORD put = 0;
    // WriteFile counts in a DWORD, so a piece is capped at 1 GiB.
    DWORD wanted = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!::WriteFile(stream, text.data(), wanted, &put, nullptr)) return win32::fail_last();
    // Without this, a write that succeeds but takes nothing would loop forever.
    if (put == 0) return win32::fail_code(ERROR_WRITE_FAULT);
    text.remove_prefix(put);
  }
  return {};
}

}  // namespace

Result<void> write_standard_output(std::string_view text) { return write_to(STD_OUTPUT_HANDLE, text); }
Result<void> write_standard_error(std::string_view text) { return write_to(STD_ERROR_HANDLE, text); }

}  // namespace norva::platform
