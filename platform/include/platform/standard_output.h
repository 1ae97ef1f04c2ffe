// The process's own standard output and error, written as raw bytes.
// Win32: GetStdHandle + WriteFile. The C runtime's text mode would turn "\n" into "\r\n", and a GUI
// program's runtime need not have wired its streams to the handles the parent gave.
// POSIX: write(1) / write(2).
#pragma once

#include <string_view>

#include "base/error.h"

namespace norva::platform {

// Writes every byte. A program started without that stream (a GUI program run from the desktop)
// has nowhere to write: that is no error, the text is dropped.
base::Result<void> write_standard_output(std::string_view text);
base::Result<void> write_standard_error(std::string_view text);

}  // namespace norva::platform
