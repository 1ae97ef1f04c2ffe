// The user's message for a failed setup: one of three outcomes, localised, with its code.
#pragma once

#include <string>
#include <string_view>

#include "shared/src/language.h"

namespace norva::setup {

std::string describe_setup_error(std::string_view raw_message);
std::string describe_setup_error_in(std::string_view raw_message, shared::Language language);

}  // namespace norva::setup
