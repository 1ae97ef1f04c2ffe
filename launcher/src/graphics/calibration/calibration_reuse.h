// Carrying a calibration over to a new build whose compatibility key is unchanged, and stamping
// a fresh calibration with the key it was made under.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

// True exactly when the calibration of another build now serves `build_id`. A calibration that
// cannot be carried over is cleared; errors come from that clearing and from the marker's write.
base::Result<bool> reuse_calibration_for_build(const std::filesystem::path& data_folder, std::string_view build_id,
                                               const std::optional<Key>& key);

// After a calibration of `build_id`: records the key in the marker when its selection stands on
// a 1x-eligible qualified profile.
base::Result<void> reuse_automatic_choice_stamp(const std::filesystem::path& data_folder, std::string_view build_id,
                                                const std::optional<Key>& key);

}  // namespace norva::launcher
