// The two requests the client leaves before any profile is chosen: a review of the running
// automatic selection, and a new calibration the player asked for.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// True when a pending review of this build names the marker's confirmed automatic selection. A
// review that was read is rewritten as consumed whether it applies or not; only the removal of an
// unusable file and that rewrite fail.
base::Result<bool> consume_runtime_review_request(const std::filesystem::path& data_folder, std::string_view build_id);

struct RecalibrationRequestOutcome {
  bool requested = false;
  std::optional<Key> key;  // the probe's, only with a request
};

// A valid request clears the calibration records, drops the player's engine request and notice,
// prints what will be measured again and probes the compatibility key for the new calibration.
base::Result<RecalibrationRequestOutcome> consume_recalibration_request(const std::filesystem::path& app_root,
                                                                        const std::filesystem::path& data_folder,
                                                                        const InstalledBuild& build,
                                                                        EnginePackageFlags packages);

// "a selecao anterior foi removida; <engines> serao medidos novamente", by the ANGLE and native
// Direct3D 11 packages.
std::string remeasure_line(EnginePackageFlags packages);

}  // namespace norva::launcher
