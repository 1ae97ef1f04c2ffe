#include "platform/dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/standard_output.h"

namespace norva::platform {

// Linux has no system message box: the box becomes one status line on the error stream, with
// its line breaks as blanks, so a headless run still shows what the user would have read.
void show_message_box(std::string_view caption, std::string_view text, MessageIcon icon) {
#ifdef NORVA_TESTING
  detail::record_message_box(caption, text, icon);
#endif
  std::string line = icon == MessageIcon::error ? "[message box: error] " : "[message box] ";
  line += caption;
  line += ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  (void)write_standard_error(line);
}

bool has_console() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

#ifdef NORVA_TESTING

ScopedNoStandardError::ScopedNoStandardError() : saved_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
  if (saved_ >= 0) ::close(STDERR_FILENO);
}

ScopedNoStandardError::~ScopedNoStandardError() {
  if (saved_ < 0) return;
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

#endif  // NORVA_TESTING

}  // namespace norva::platform
