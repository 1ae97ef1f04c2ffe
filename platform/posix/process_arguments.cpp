/*
 * Recovers the program's arguments from /proc/self/cmdline by splitting at NUL bytes and dropping
 * the program name.
 */
#include "platform/process_arguments.h"

#include <fstream>
#include <iterator>

namespace norva::platform {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // A last piece without its NUL still counts.
    if (end == std::string::npos) end = all.size();
    // Empty arguments are kept.
    if (!first) args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}

}  // namespace norva::platform
