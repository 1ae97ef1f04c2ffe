// Clearing the whole calibration state of the graphics data folder.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace norva::launcher {

// Keeps the history, the functional records, the preference, the audit and the
// client's files; stops at the first failing step.
base::Result<void> clear_graphics_calibration(const std::filesystem::path& data_folder);

}  // namespace norva::launcher
