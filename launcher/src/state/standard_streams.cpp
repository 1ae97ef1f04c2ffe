#include "launcher/src/state/standard_streams.h"

#include "platform/standard_output.h"

namespace norva::launcher {

// Raw bytes through the platform layer: on Windows the C runtime would write "\r\n" and, in a
// GUI program, need not reach the handles the parent gave. A failed write has nowhere to be told.
void write_standard_output(std::string_view text) { (void)platform::write_standard_output(text); }
void write_standard_error(std::string_view text) { (void)platform::write_standard_error(text); }

}  // namespace norva::launcher
