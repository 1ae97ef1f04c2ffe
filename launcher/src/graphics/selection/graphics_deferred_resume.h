// Whether a build whose first calibration ended on the deferred software renderer gets its one
// calibration retry now.
#pragma once

#include <filesystem>
#include <string_view>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

// True only when every test on the marker passes and the build's retry was then claimed on disk;
// a failed test touches no file. Never an error: any failure keeps the saved software profile.
bool should_resume_deferred_calibration(const std::filesystem::path& data_folder, const GraphicsSetupMarker& marker,
                                        std::string_view build_id, EnginePackageFlags packages);

// A valid audit of the build with a hardware candidate deferred before it was measured, whose
// engine package is present.
bool audit_has_resumable_candidate(const GraphicsSelectionAudit& audit, std::string_view build_id,
                                   EnginePackageFlags packages);

}  // namespace norva::launcher
