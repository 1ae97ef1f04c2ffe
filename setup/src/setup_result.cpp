/*
 * Turns a base::Error into the code shown to the user and decides whether it means a missing
 * target.
 */
#include "setup/src/setup_result.h"

#include <cerrno>

namespace norva::setup {

std::string status_code(const base::Error& error) {
  if (error.os_error()) return std::to_string(error.os_error()->code);
  return error.to_string();
}

bool is_not_found_error(const base::Error& error) {
  const auto& os = error.os_error();
  if (!os) return false;
#ifdef _WIN32
  switch (os->code) {
    case 2:   // file
    case 3:   // path
    case 15:  // drive
    case 53:  // network path
    case 67:  // network name
      return true;
    default:
      return false;
  }
#else
  // ENOTDIR means a parent in the path is not a folder, so the target cannot exist.
  return os->code == ENOENT || os->code == ENOTDIR;
#endif
}

}  // namespace norva::setup
