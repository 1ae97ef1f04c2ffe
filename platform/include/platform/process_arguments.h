// The running program's own arguments after its name, as UTF-8.
// Win32: CommandLineToArgvW over GetCommandLineW, so no argument depends on the code page the C
// runtime would convert argv with; text that is not valid UTF-16 becomes U+FFFD.
// POSIX: /proc/self/cmdline, the bytes as given.
#pragma once

#include <string>
#include <vector>

namespace norva::platform {

std::vector<std::string> process_arguments();

}  // namespace norva::platform
