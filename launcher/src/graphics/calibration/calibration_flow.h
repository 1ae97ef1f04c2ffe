// The calibration: measures the machine's graphics backends with the client as a worker, picks
// the profile of the coming launches and records why. Main thread only, with the progress window
// open; cut short at any point by the budget or by the player, resumable through its journal.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/state/launcher_state.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

// A calibration whose budget starts now.
base::Result<GraphicsBootProfile> run_graphics_calibration(const std::filesystem::path& application_root,
                                                           const std::filesystem::path& data_folder,
                                                           const InstalledBuild& build, shared::ProgressWindow& window,
                                                           const CalibrationRunners& runners = {});

// A calibration within a budget the caller built; in the language the user resolves to.
base::Result<GraphicsBootProfile> graphics_calibration_flow(const std::filesystem::path& application_root,
                                                            const std::filesystem::path& data_folder,
                                                            const InstalledBuild& build, shared::ProgressWindow& window,
                                                            const CalibrationBudget& budget,
                                                            const CalibrationRunners& runners = {});

// The steps on a session already holding its texts, budget and runners. Errors of the journal
// writes, of the functional profile and legacy choice, and of the fatal record writes come back
// unchanged.
base::Result<GraphicsBootProfile> run_calibration_session(CalibrationSession& session);

}  // namespace norva::launcher
