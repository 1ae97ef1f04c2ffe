// The boot's graphics calls answered by the graphics records and selection.
#pragma once

#include "launcher/src/boot/boot_graphics.h"

namespace norva::launcher {

// The setup marker's bookkeeping around each attempt, a failed stage's code, the next profile
// after a failure, the compatibility marker read, the contract check, the confirmed boot and the
// saved profile of a rollback boot. The calibration engine's calls stay empty.
BootGraphics selection_boot_graphics();

}  // namespace norva::launcher
