#include "testing/test_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norva::test_paths {

const char* get(const char* name) {
  for (const Entry* entry = kEntries; entry->name != nullptr; ++entry) {
    if (std::strcmp(entry->name, name) == 0) return entry->path;
  }
  // A test built without the path it asks for is a fault of the build files, not of the code.
  std::fprintf(stderr, "this test program was not given the path %s (see its CMakeLists.txt)\n", name);
  std::abort();
}

}  // namespace norva::test_paths
