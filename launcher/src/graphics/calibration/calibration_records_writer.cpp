/*
 * Turns the outcome of a calibration into its lasting records. The evidence is built first, then
 * the fresh baseline set is refilled from it, the audit is built from the decision, and the setup
 * marker joins evidence and audit before any file is written. The choice, decision and attempts
 * travel as pointers and spans, so their owner must outlive the call. The baseline set is shared
 * state that changes before the writes, so it stays refilled even when a write fails.
 */
#include "launcher/src/graphics/calibration/calibration_records_writer.h"

#include <algorithm>
#include <string>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/calibration/aa_recovery.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/calibration/renderer_comparison_summary.h"
#include "launcher/src/graphics/calibration/report_picking.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/report_judgements.h"
#include "launcher/src/graphics/model/report_ranking.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "launcher/src/graphics/records/calibration_report_file.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/selection_audit_records.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {
namespace {

using Attempt = GraphicsCalibrationAttemptRecord;
using Evidence = GraphicsCalibratedProfileEvidence;

// Hashed in place of adapter details when the evidence comes from the functional route instead of
// a report.
inline constexpr std::string_view kRevalidationFingerprintText = "application-revalidation";

// The eligible reports, best first, as evidence.
std::vector<Evidence> measured_evidence(const CalibrationChoice& c, const GraphicsBootProfile& chosen) {
  // Both vectors point into c.eligible, which must stay unchanged until the copies below are made.
  std::vector<const Attempt*> kept;
  std::vector<const GraphicsCalibrationReport*> reports;
  for (const auto& a : c.eligible)
    if (a.report && is_eligible_report(*a.report)) {
      kept.push_back(&a);
      reports.push_back(&*a.report);
    }
  auto context = comparison_context_for_reports(reports);
  // Every kept attempt carries a report, so the sort cannot fail.
  (void)sort_reports_best_first(kept, context);
  // Sorting moved only pointers; each attempt is copied once, already in its final order.
  std::vector<Attempt> sorted;
  sorted.reserve(kept.size());
  for (const auto* a : kept) sorted.push_back(*a);
  return next_profile_evidence(sorted, chosen.backend, chosen.adapterSelector, chosen.aaSamples, c.contextChanged);
}

// Both closing flags are false, so the entry names an adapter without offering it for selection.
Evidence unselectable(std::string backend, std::string selector, std::string kind, uint32_t samples, double confidence,
                      std::string fingerprint) {
  return {std::move(backend), std::move(selector),    std::move(kind), samples,
          confidence,         std::move(fingerprint), false,           false};
}

// An error without levels gives an empty string, so the printed line then ends right after its
// prefix.
std::string top_message(const base::Error& error) {
  return error.levels().empty() ? std::string() : error.levels().front();
}

}  // namespace

std::vector<Evidence> calibration_profile_evidence(const CalibrationChoice& c, const CalibrationDecision& d,
                                                   const std::optional<GraphicsCalibrationHistoryEntry>& history) {
  const auto& chosen = d.chosen;
  auto evidence = measured_evidence(c, chosen);
  // Provisional samples enter with one sample and confidence 0. A missing report is hashed as
  // empty text instead of being dereferenced.
  if (c.provisional)
    for (const auto& s : c.provisionalSamples)
      evidence.push_back(unselectable(s.backend, s.adapterSelector, s.adapterKind, 1, 0,
                                      base::fnv1a64_hex(s.report ? s.report->adapterDetails : std::string())));
  // The fallbacks below exist only to name a chosen hardware adapter that no entry names yet;
  // going on in the other cases could add a second entry for the same adapter.
  if (chosen.software || evidence_contains_adapter(evidence, chosen.backend, chosen.adapterSelector)) return evidence;
  const std::string name(backend_name(chosen.backend));
  // The functional route comes before the history, so it wins when both fit. Its entry has one
  // sample, whatever the chosen profile uses.
  if (d.functional &&
      functional_profile_matches_route(chosen.backend, chosen.adapterSelector, d.route, *d.functional)) {
    evidence.push_back(unselectable(name, *chosen.adapterSelector, chosen.adapterKind.value_or(""), 1, d.confidence,
                                    base::fnv1a64_hex(kRevalidationFingerprintText)));
  } else if (history && chosen.adapterSelector && history->backend == name &&
             history->adapterSelector == *chosen.adapterSelector) {
    // Confidence and fingerprint come from the history, but the sample count comes from the
    // present choice: a profile chosen at 2 samples is entered with 2, even if the history was
    // measured at 4.
    evidence.push_back(unselectable(history->backend, history->adapterSelector, history->adapterKind, chosen.aaSamples,
                                    history->confidence, history->adapterFingerprint));
  }
  return evidence;
}

void refill_fresh_baseline_profiles(std::span<const Evidence> evidence, std::span<const Attempt> fresh,
                                    std::string_view build_id) {
  auto& set = fresh_baseline_profiles();
  set.clear();
  // The set is cleared before this return, so a calibration that only resumed old attempts leaves
  // it empty and no entry of an earlier run lingers.
  if (fresh.empty()) return;
  for (const auto& e : evidence) {
    if (!e.baseline1xEligible) continue;
    // Evidence may stem from resumed attempts, so a fresh attempt has to match it. The sample
    // count must be 1 in both the attempt and its report, and the hashed adapter details must
    // equal the fingerprint, so an adapter whose details have changed does not match.
    bool measured_now = std::ranges::any_of(fresh, [&](const Attempt& a) {
      return a.backend == e.backend && a.adapterSelector == e.adapterSelector && a.adapterKind == e.adapterKind &&
             a.sampleCount == 1 && a.report && a.report->sampleCount == 1 && report_is_qualified(*a.report) &&
             base::fnv1a64_hex(a.report->adapterDetails) == e.adapterFingerprint;
    });
    // The key pairs the build with backend and selector, for example build-7 with dx12@gpu-a.
    if (measured_now) set.emplace(std::string(build_id), e.backend + "@" + e.adapterSelector);
  }
}

GraphicsSetupMarker calibration_setup_marker(const CalibrationChoice& c, const CalibrationDecision& d,
                                             std::vector<Evidence> evidence, GraphicsSelectionAudit audit,
                                             std::span<const Attempt> fresh, std::string_view build_id) {
  GraphicsSetupMarker m;
  // The bindings read the evidence, so they are collected before it is moved into the marker
  // below.
  m.adapterBindings = collect_adapter_bindings(d.candidates, evidence, fresh);
  m.schemaVersion = 2;
  // The compatibility key stamped in calibration_reuse.cpp carries the same calibration version,
  // 11.
  m.calibrationVersion = 11;
  m.selectedBuildId = std::string(build_id);
  m.selectedBackend = std::string(backend_name(d.chosen.backend));
  m.selectedAdapterSelector = d.chosen.adapterSelector;
  m.selectedAdapterKind = d.chosen.adapterKind;
  m.selectedAaSamples = d.chosen.aaSamples;
  m.softwareRenderer = d.chosen.software;
  m.selectionConfidence = d.confidence;
  m.selectionState = d.state;
  m.selectionMode = std::string(c.mode);
  m.diagnosticCodes = d.codes;
  m.qualifiedProfiles = std::move(evidence);
  m.selectionAudit = std::move(audit);
  // The compatibility key is not set here; reuse_automatic_choice_stamp can add it to the marker
  // on disk later.
  return m;
}

base::Result<void> write_calibration_record_files(const std::filesystem::path& data_folder, std::string_view build_id,
                                                  const CalibrationRecords& r) {
  // The choice, the decision, the marker and the marker's audit are dereferenced unchecked, so the
  // caller must set all four.
  const auto& choice = *r.choice;
  const auto& decision = *r.decision;
  // The audit goes first: when it fails, the marker of the previous calibration stays untouched.
  if (auto written = write_selection_audit(data_folder / kSelectionAuditFile, *r.marker->selectionAudit); !written)
    return written;
  if (auto written = write_setup_marker(data_folder / kSetupMarkerFile, *r.marker); !written) return written;

  // The choice is saved against the marker as it now stands on disk.
  if (auto profile = automatic_profile_to_save(choice, decision, r.aaAttempts)) {
    // If the marker cannot be loaded back, the choice is skipped without a message.
    if (auto marker = load_setup_marker(data_folder)) {
      if (auto saved = save_calibration_choice(data_folder, *marker, *profile); !saved)
        write_standard_error(std::string(kSavedChoiceFailed) + top_message(saved.error()) + "\n");
    }
  }
  // An old notice goes before a new one may be written, so it does not outlive a run that has
  // nothing to reject.
  if (auto removed = remove_renderer_notice(data_folder); !removed) return removed;
  // Automatic mode despite a requested engine means that the request was not honoured; an honoured
  // one ends in manual mode and leaves no notice.
  if (choice.mode == kModeAutomatic && r.preferredEngine)
    write_renderer_notice(data_folder, build_id, kNoticeRequestRejected);
  if (auto summary = write_renderer_comparison_summary(data_folder, build_id, choice.eligible); !summary)
    write_standard_error(std::string(kSummaryFailed) + top_message(summary.error()) + "\n");

  // Reached only after the audit, marker and notice removal have succeeded, so an error there
  // leaves the journal on disk. The interrupted flag lets an interrupted calibration keep it too.
  discard_calibration_journal(data_folder, decision.interrupted);
  clear_calibration_reports(data_folder);
  remove_compatibility_marker(data_folder);
  return {};
}

base::Result<void> record_calibration_end(const std::filesystem::path& data_folder, std::string_view build_id,
                                          const CalibrationEnd& end) {
  auto evidence = calibration_profile_evidence(*end.choice, *end.decision, end.history);
  refill_fresh_baseline_profiles(evidence, end.fresh, build_id);
  auto audit = build_selection_audit(*end.decision, build_id);
  record_calibration_events(*end.decision, audit, build_id);
  // Evidence and audit are moved from here on, so the baseline set and the events have to be
  // handled before this call.
  auto marker =
      calibration_setup_marker(*end.choice, *end.decision, std::move(evidence), std::move(audit), end.fresh, build_id);
  return write_calibration_record_files(data_folder, build_id,
                                        {end.choice, end.decision, &marker, end.aaAttempts, end.preferredEngine});
}

base::Result<void> write_calibration_records(CalibrationSession& s, const CalibrationDecision& decision) {
  const auto& attempts = s.journal.attempts;
  CalibrationEnd end;
  end.choice = &s.choice;
  end.decision = &decision;
  // The first resumedAttempts entries come from the earlier journal. With 3 resumed out of 5, the
  // span covers the last 2; the min keeps the offset within the vector, since a subspan past its
  // end is undefined.
  end.fresh = std::span(attempts).subspan(std::min(s.resumedAttempts, attempts.size()));
  end.aaAttempts = s.journal.aaAttempts;
  end.history = s.history.lastConfidentProfile;
  end.preferredEngine = s.preferredEngine.has_value();
  // The progress moves on only after the records are written; an error leaves it where it was.
  if (auto recorded = record_calibration_end(s.dataFolder, s.build.buildId, end); !recorded) return recorded;
  s.progress.show(s.texts[CalibrationText::validate], kCalibrationRecordsPercent);
  return {};
}

}  // namespace norva::launcher
