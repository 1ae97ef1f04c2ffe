// The path of a file that is already open, as the system reports it for the handle: the file that
// was opened, whatever happened to the name since. Win32: GetFinalPathNameByHandleW
// (normalised, DOS volume name); POSIX: the link /proc/self/fd/N.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/handle.h"

namespace norva::platform {

// Absolute, every link resolved; Win32 without the "\\?\" prefix (see final_path in fs.h).
base::Result<std::filesystem::path> final_path_of_handle(NativeHandle handle);

}  // namespace norva::platform
