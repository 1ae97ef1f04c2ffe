// The antialiasing ladder: the chosen adapter measured at 2 and then 4
// samples, each count skipped once the journal holds enough of it.
#pragma once

#include "base/error.h"
#include "launcher/src/graphics/calibration/calibration_decision.h"

namespace norva::launcher {

struct CalibrationSession;

// Only a journal write ends it with an error.
base::Result<void> run_antialiasing_ladder(CalibrationSession& session, const CalibrationChoice& choice);

}  // namespace norva::launcher
