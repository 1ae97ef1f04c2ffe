/*
 * Reads, sets and lists the process's environment variables, handing out copies of the C library's
 * strings.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

#include "platform/posix/os_error.h"

extern char** environ;

namespace norva::platform {

std::optional<std::string> get_environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A variable that is set but empty yields an empty string; only an unset one yields nullopt.
  if (!value) return std::nullopt;
  return std::string(value);
}

base::Result<void> set_environment_variable(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) return posix::fail_last();
  return {};
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace norva::platform
