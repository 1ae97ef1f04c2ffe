// Modal message boxes, and whether the process has somewhere to write its errors.
// Win32: MessageBoxW without an owner window, GetStdHandle(STD_ERROR_HANDLE).
// POSIX: Linux has no system message box; a headless stand-in writes the box as one status line
// to the error stream. The error stream is file descriptor 2.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norva::platform {

enum class MessageIcon { information, error };

// Shows a modal box with an OK button only and blocks until the user dismisses it; the answer
// is ignored. Test builds record the box (below) and never show a modal window.
void show_message_box(std::string_view caption, std::string_view text, MessageIcon icon);

// True when the process has a standard error handle (a console or a redirection). A GUI program
// started from the desktop or the shell without redirection has none.
bool has_console();

#ifdef NORVA_TESTING

struct RecordedMessageBox {
  std::string caption;
  std::string text;
  MessageIcon icon = MessageIcon::information;
  bool operator==(const RecordedMessageBox&) const = default;
};

// Every box shown since the last call, oldest first; the record is emptied.
std::vector<RecordedMessageBox> take_recorded_message_boxes();

// For a test that started this process: takes the recorded boxes and writes them to the file that
// NORVA_TEST_MESSAGE_BOXES names, per box its caption, a line end, its text and a NUL. Nothing
// without the variable.
void save_recorded_message_boxes();

// For its lifetime the process has no standard error handle, as a GUI program started without
// a console; the previous handle is put back at the end.
class ScopedNoStandardError {
 public:
  ScopedNoStandardError();
  ScopedNoStandardError(const ScopedNoStandardError&) = delete;
  ScopedNoStandardError& operator=(const ScopedNoStandardError&) = delete;
  ~ScopedNoStandardError();

 private:
#ifdef _WIN32
  void* saved_ = nullptr;
#else
  int saved_ = -1;
#endif
};

namespace detail {
void record_message_box(std::string_view caption, std::string_view text, MessageIcon icon);
}  // namespace detail

#endif  // NORVA_TESTING

}  // namespace norva::platform
