#include "base/process_exit.h"
#include "launcher/src/core/launcher_main.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: it needs its types.
#include <shellapi.h>

#include <memory>

#include "platform/path.h"

namespace {

// The arguments after the program name, as UTF-8 from the UTF-16 command line, so no argument
// depends on the code page the C runtime would convert argv with.
norva::launcher::Arguments command_line_arguments() {
  int count = 0;
  std::unique_ptr<wchar_t*, decltype(&::LocalFree)> argv(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                         &::LocalFree);
  norva::launcher::Arguments args;
  for (int i = 1; argv && i < count; ++i) {
    args.push_back(norva::platform::path_to_utf8(std::filesystem::path(std::wstring(argv.get()[i]))));
  }
  return args;
}

}  // namespace

// Threads may still run when the launcher is done (see base/process_exit.h).
int main() { norva::base::exit_process(norva::launcher::launcher_main(command_line_arguments())); }

#else

int main(int argc, char** argv) {
  norva::launcher::Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
  norva::base::exit_process(norva::launcher::launcher_main(args));
}

#endif
