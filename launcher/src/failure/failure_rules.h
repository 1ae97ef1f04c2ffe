// The failure rules table as JSON text, compiled into the launcher.
#pragma once

#include <string_view>

namespace norva::launcher {

std::string_view failure_rules_text();

}  // namespace norva::launcher
