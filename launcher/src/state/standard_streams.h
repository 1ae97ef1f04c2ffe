// The launcher's two text streams: the output stream carries only the
// self-check line, the adoption line and the observer's answer; progress and
// warnings go to the error stream.
#pragma once

#include <string_view>

namespace norva::launcher {

void write_standard_output(std::string_view text);
void write_standard_error(std::string_view text);

}  // namespace norva::launcher
