/*
 * Splits the process's own command line and returns its arguments as narrow strings.
 */
#include "platform/process_arguments.h"

#include <windows.h>
// After windows.h: it needs its types.
#include <shellapi.h>

#include <memory>

#include "platform/win32/text.h"

namespace norva::platform {

std::vector<std::string> process_arguments() {
  int count = 0;
  std::unique_ptr<wchar_t*, decltype(&::LocalFree)> argv(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                         &::LocalFree);
  std::vector<std::string> args;
  // Starts at 1 to skip the program name. A failed split leaves argv null, and the list stays
  // empty.
  for (int i = 1; argv && i < count; ++i) args.push_back(win32::narrow(argv.get()[i]));
  return args;
}

}  // namespace norva::platform
