// After each boot step: the audit file rewritten, and a confirmed automatic selection kept as the
// saved automatic choice.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

// Only the audit file's write error is returned; a failed save of the choice is printed.
base::Result<void> confirm_automatic_selection(const std::filesystem::path& data_folder,
                                               const GraphicsSetupMarker& marker);

}  // namespace norva::launcher
