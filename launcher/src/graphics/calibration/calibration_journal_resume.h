// The start of a calibration's journal: the stored one resumed when it may be, cleaned, its
// interrupted run counted, and written back before anything is measured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/records/calibration_journal.h"

namespace norva::launcher {

// Ten "deferred" records, one per backend in discovery's base order.
std::vector<GraphicsAdapterDiscoveryRecord> discovery_placeholders();

// The journal of the folder (its backup when the file gives none), resumed or new, cleaned.
GraphicsCalibrationJournal start_calibration_journal(const std::filesystem::path& data_folder,
                                                     std::string_view build_id, uint64_t now_unix_ms);

// Takes the session's journal from the folder, deletes the old worker reports and writes the
// cleaned journal (the write's error is returned unchanged).
base::Result<void> resume_session_journal(CalibrationSession& session);

}  // namespace norva::launcher
