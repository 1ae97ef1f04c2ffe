#include "launcher/src/graphics/records/calibration_clearing.h"

#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "platform/fs.h"

namespace norva::launcher {

base::Result<void> clear_graphics_calibration(const std::filesystem::path& data_folder) {
  if (auto r = remove_record_files(data_folder / kAutomaticSelectionFile); !r) return r;
  // Both run while the markers they read still exist.
  if (auto r = reconcile_functional_profile(data_folder); !r) return std::unexpected(std::move(r.error()));
  if (auto r = migrate_legacy_manual_choice(data_folder); !r) return std::unexpected(std::move(r.error()));
  for (std::string_view name :
       {kSetupMarkerFile, kCalibrationJournalFile, kCompatibilityMarkerFile, kRendererSummaryFile}) {
    if (auto r = remove_record_files(data_folder / name); !r) return r;
  }
  // A folder, or a link to one, by the metadata seen through links; removing never follows a
  // link, so a link by this name goes as a link and its target's files stay.
  const auto reports = data_folder / kCalibrationReportsFolder;
  auto status = platform::status(reports);
  if (status && status->kind == platform::FileKind::directory) return platform::remove_tree(reports);
  return {};
}

}  // namespace norva::launcher
