// What the Windows window and the headless stand-in each do on their own; the rest of the
// progress window is the same on both.
#pragma once

#include <string_view>

#include "shared/src/progress_window.h"

namespace norva::shared::detail {

// Starts whatever shows the window; returns the window thread when there is one.
std::optional<ProgressWindowThread> show_progress_window(const std::shared_ptr<ProgressWindowState>& state);

// Called after each update has been stored. The real window ignores it (its timer repaints).
void present_progress_update(ProgressWindowState& state, std::string_view status, int32_t percent);

}  // namespace norva::shared::detail
