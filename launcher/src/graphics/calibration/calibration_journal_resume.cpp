/*
 * Builds the journal a calibration starts from. The folder's stored journal goes through the
 * resume step with the build id and the time, and its discoveries are then replaced by
 * placeholders, so earlier discovery results are not carried over. The session entry point stores
 * that journal, notes whether it already holds attempts, clears the worker reports and writes the
 * journal back, in that order.
 */
#include "launcher/src/graphics/calibration/calibration_journal_resume.h"

#include <string>

#include "launcher/src/graphics/calibration/calibration_discovery.h"
#include "launcher/src/graphics/records/calibration_report_file.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {

std::vector<GraphicsAdapterDiscoveryRecord> discovery_placeholders() {
  std::vector<GraphicsAdapterDiscoveryRecord> records;
  for (GraphicsBackend backend : kDiscoveryBaseOrder) {
    records.push_back({std::string(backend_name(backend)), std::string(kOutcomeDeferred), std::nullopt, 0, 0});
  }
  return records;
}

GraphicsCalibrationJournal start_calibration_journal(const std::filesystem::path& data_folder,
                                                     std::string_view build_id, uint64_t now_unix_ms) {
  const auto path = data_folder / kCalibrationJournalFile;
  auto stored = read_calibration_journal_file(path);
  // The backup is tried only when the main file yields nothing; if both fail, the resume step gets
  // an empty optional.
  if (!stored) stored = read_calibration_journal_file(backup_sibling(path));
  GraphicsCalibrationJournal journal = resume_calibration_journal(std::move(stored), build_id, now_unix_ms);
  journal.discoveries = discovery_placeholders();
  return journal;
}

base::Result<void> resume_session_journal(CalibrationSession& session) {
  session.journal = start_calibration_journal(session.dataFolder, session.build.buildId, base::now_unix_ms());
  // A journal without attempts counts as not resumed, even when it was read from disk.
  session.journalResumed = !session.journal.attempts.empty();
  clear_calibration_reports(session.dataFolder);
  // Written rather than deleted: an error of the steps before discovery then still leaves the
  // new "interrupted" attempt on disk.
  return session.writeJournal();
}

}  // namespace norva::launcher
