// The process's own standard input, read as raw bytes.
// Win32: GetStdHandle + ReadFile (a broken pipe is its end). POSIX: read(0).
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace norva::platform {

// Reads until the end of the input or until `limit` bytes have arrived, whichever comes first.
// A process started without standard input reads nothing.
base::Result<std::string> read_standard_input(size_t limit);

}  // namespace norva::platform
