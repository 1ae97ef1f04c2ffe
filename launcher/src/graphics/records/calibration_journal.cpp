/*
 * Stores the progress of a calibration and decides what a later start may take over from it.
 * Parsing strips attempt reports. Resuming tests the versions, the build, the age and the lists,
 * and starts afresh if one of them fails. A journal that passes loses the outcomes to be measured
 * again, then has its pending run turned into an attempt, and last has its pending fields cleared.
 * That order matters: the pending run is read from those fields and counted against the attempts
 * that remain.
 */
#include "launcher/src/graphics/records/calibration_journal.h"

#include <algorithm>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {
namespace {

constexpr uint32_t kJournalSchemaVersion = 2;

// Outcomes that a later calibration must measure again rather than trust.
bool is_dropped_on_resume(std::string_view outcome) {
  return outcome == kOutcomeRejected || outcome == kOutcomeDeferred || outcome == kOutcomeRobustWindow ||
         outcome == kOutcomeConfirmed;
}

void drop_outcomes(std::vector<GraphicsCalibrationAttemptRecord>& attempts) {
  std::erase_if(attempts, [](const auto& a) { return is_dropped_on_resume(a.outcome); });
}

// The pending run as an "interrupted" attempt, unless its fields are unusable or
// the same route was already tried twice.
void record_interrupted_run(GraphicsCalibrationJournal& j) {
  // A pending run without a sample count is a 1x run.
  const uint32_t samples = j.pendingAaSampleCount.value_or(1);
  // The tests for presence come before the dereferences, so the order inside this condition must
  // stay.
  if (!j.pendingBackend || !parse_backend_name(*j.pendingBackend) || !j.pendingAdapterSelector ||
      !is_adapter_selector_text(*j.pendingAdapterSelector) || !j.pendingAdapterKind ||
      !is_known_adapter_kind(*j.pendingAdapterKind) || (samples != 1 && samples != 2 && samples != 4)) {
    return;
  }
  // Runs of 2 or 4 samples go to the other list. journal_is_resumable refuses a 1x list holding an
  // antialiased attempt and the reverse, so a wrong choice here would spoil the next resume.
  auto& list = samples == 1 ? j.attempts : j.aaAttempts;
  auto same_route = [&](const GraphicsCalibrationAttemptRecord& a) {
    return a.backend == *j.pendingBackend && a.adapterSelector == *j.pendingAdapterSelector && a.sampleCount == samples;
  };
  // Dropped outcomes are gone by now and do not count. With "timeout" and "exit-3" on this route
  // nothing is added; with "timeout" alone the interrupted run becomes the second entry.
  if (std::count_if(list.begin(), list.end(), same_route) >= 2) return;
  list.push_back({*j.pendingBackend, *j.pendingAdapterSelector, *j.pendingAdapterKind, samples,
                  std::string(kOutcomeInterrupted), std::nullopt});
}

// A journal file never holds a report of ours: one found there was put by other means, and it
// skipped every check a report file gets (cap, identity). Its route must be measured again.
void drop_reports(GraphicsCalibrationJournal& j) {
  for (auto* list : {&j.attempts, &j.aaAttempts}) {
    for (auto& attempt : *list) attempt.report.reset();
  }
}

}  // namespace

// read_calibration_journal_file passes this function to the store as its parser, so text from a
// file loses its reports in the same way.
std::optional<GraphicsCalibrationJournal> parse_calibration_journal(std::string_view text) {
  auto journal = parse_record<GraphicsCalibrationJournal>(text);
  if (journal) drop_reports(*journal);
  return journal;
}

std::optional<GraphicsCalibrationJournal> read_calibration_journal_file(const std::filesystem::path& path) {
  return read_record_file(path, kMaxCalibrationJournalBytes, parse_calibration_journal);
}

base::Result<void> write_calibration_journal(const std::filesystem::path& path,
                                             const GraphicsCalibrationJournal& journal) {
  return write_record_with_backup(path, journal);
}

void discard_calibration_journal(const std::filesystem::path& data_folder, bool keep) {
  if (!keep) remove_file_with_siblings(data_folder / kCalibrationJournalFile);
}

bool journal_is_resumable(const GraphicsCalibrationJournal& j, std::string_view build_id, uint64_t now_unix_ms) {
  if (j.schemaVersion != kJournalSchemaVersion || j.calibrationVersion != kCalibrationVersion) return false;
  if (j.buildId != build_id) return false;
  // A journal without a creation time parses as 0 and is refused here. Refusing times after now
  // keeps the unsigned subtraction from wrapping. The window includes its end: an age of 3,600,000
  // ms resumes, 3,600,001 does not.
  if (j.createdAtUnixMs == 0 || j.createdAtUnixMs > now_unix_ms ||
      now_unix_ms - j.createdAtUnixMs > kJournalResumeWindowMs) {
    return false;
  }
  // Full lists still pass: 322 attempts and 4 antialiased ones are accepted, one more of either is
  // not.
  if (j.attempts.size() > kMaxJournalAttempts || j.aaAttempts.size() > kMaxJournalAaAttempts) return false;
  if (!are_valid_discovery_records(j.discoveries)) return false;
  return baseline_attempts_are_valid(j.attempts) && aa_attempts_are_valid(j.aaAttempts);
}

GraphicsCalibrationJournal new_calibration_journal(std::string_view build_id, uint64_t now_unix_ms) {
  GraphicsCalibrationJournal j;
  j.schemaVersion = kJournalSchemaVersion;
  j.calibrationVersion = kCalibrationVersion;
  j.buildId = std::string(build_id);
  j.createdAtUnixMs = now_unix_ms;
  return j;
}

GraphicsCalibrationJournal resume_calibration_journal(std::optional<GraphicsCalibrationJournal> stored,
                                                      std::string_view build_id, uint64_t now_unix_ms) {
  if (!stored || !journal_is_resumable(*stored, build_id, now_unix_ms)) {
    return new_calibration_journal(build_id, now_unix_ms);
  }
  GraphicsCalibrationJournal j = std::move(*stored);
  // Needed although parsing drops reports too, since a caller can hand in a journal that was built
  // in memory.
  drop_reports(j);
  drop_outcomes(j.attempts);
  drop_outcomes(j.aaAttempts);
  record_interrupted_run(j);
  // Cleared even when the run above was not recorded; otherwise the next resume would take the
  // same run for a new interruption.
  j.pendingBackend.reset();
  j.pendingAdapterSelector.reset();
  j.pendingAdapterKind.reset();
  j.pendingAaSampleCount.reset();
  return j;
}

}  // namespace norva::launcher
