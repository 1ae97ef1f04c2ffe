#include "base/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace norva::base {

void exit_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  // _exit on POSIX (every thread ends with the process); ExitProcess on
  // Windows, which ends the other threads before any library is unloaded.
  std::_Exit(code);
}

}  // namespace norva::base
