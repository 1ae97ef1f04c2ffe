// The boot's graphics calls answered by the graphics records and selection.
#pragma once

#include "launcher/src/boot/boot_graphics.h"

namespace norva::launcher {

// The setup marker's bookkeeping around each attempt, the next profile after a failure, the
// compatibility marker read, the contract check and the confirmed boot. The calibration
// engine's calls stay empty.
BootGraphics selection_boot_graphics();

}  // namespace norva::launcher
