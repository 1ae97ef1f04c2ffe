// The process's own environment variables, inherited by every child started later.
// Win32: GetEnvironmentVariableW, SetEnvironmentVariableW, GetEnvironmentStringsW.
// POSIX: getenv, setenv, environ.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norva::platform {

std::optional<std::string> get_environment_variable(std::string_view name);
base::Result<void> set_environment_variable(std::string_view name, std::string_view value);
// Every NAME=VALUE entry of this process, as UTF-8.
std::vector<std::string> current_environment();

}  // namespace norva::platform
