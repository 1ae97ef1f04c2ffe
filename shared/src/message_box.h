// The error box of a failed run, shown only to a user who has no console to read it on.
#pragma once

#include <string_view>

namespace norva::shared {

// Shows an error box with `caption` and `message` only when the process has no standard error
// handle; with one, the caller has already written the error there and nothing is shown.
void show_error_box_without_console(std::string_view caption, std::string_view message);

}  // namespace norva::shared
