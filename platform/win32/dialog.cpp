/*
 * Shows a message box, or records it in test builds, and tells whether the process has a standard
 * error stream.
 */
#include "platform/dialog.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace norva::platform {

void show_message_box(std::string_view caption, std::string_view text, MessageIcon icon) {
#ifdef NORVA_TESTING
  // A modal box would block an unattended test run until someone clicked it.
  detail::record_message_box(caption, text, icon);
#else
  const UINT style = MB_OK | (icon == MessageIcon::error ? MB_ICONERROR : MB_ICONINFORMATION);
  (void)::MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(caption).c_str(), style);
#endif
}

// Both null (no stream) and INVALID_HANDLE_VALUE (a failed query) count as none; a stream
// redirected to a file counts as present.
bool has_console() {
  HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  return stream != nullptr && stream != INVALID_HANDLE_VALUE;
}

#ifdef NORVA_TESTING

// Changes the handle for the whole process until the destructor restores it.
ScopedNoStandardError::ScopedNoStandardError() : saved_(::GetStdHandle(STD_ERROR_HANDLE)) {
  ::SetStdHandle(STD_ERROR_HANDLE, nullptr);
}

ScopedNoStandardError::~ScopedNoStandardError() { ::SetStdHandle(STD_ERROR_HANDLE, saved_); }

#endif  // NORVA_TESTING

}  // namespace norva::platform
