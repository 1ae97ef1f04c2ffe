// The command line and environment block of a child, as CreateProcessW takes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace norva::platform::win32 {

// The program, then each argument quoted so that CommandLineToArgvW and the C runtime read back
// exactly these texts. Fails for a NUL anywhere and for a '"' in the program, which no quoting
// can carry there.
base::Result<std::wstring> build_command_line(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments);

// NAME=VALUE entries, sorted by name without case as Windows keeps them, each ended by a NUL, and
// a final NUL. Fails for an empty entry and a NUL inside one.
base::Result<std::wstring> build_environment_block(const std::vector<std::string>& entries);

}  // namespace norva::platform::win32
