// The fixed orders of calibration candidates, measured candidates, attempts,
// candidate audits, reports, confidences, codes and profile keys. Every one
// is the stable merge sort of base/merge_sort.h under its own rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/model/report_ranking.h"

namespace norva::launcher {

// One backend paired with one adapter it discovered.
struct GraphicsCalibrationCandidate {
  GraphicsBackend backend = kBackendDx12;
  GraphicsAdapterCandidate adapter;
  friend bool operator==(const GraphicsCalibrationCandidate&, const GraphicsCalibrationCandidate&) = default;
};

// A candidate with its representative report (borrowed) and tier 0 to 3.
struct GraphicsMeasuredCandidate {
  GraphicsAdapterCandidate adapter;
  const GraphicsCalibrationReport* report = nullptr;
  GraphicsBackend backend = kBackendDx12;
  int32_t tier = 0;
};

// One of repeated measurements: the attempt and its report, both borrowed.
struct GraphicsAttemptReport {
  const GraphicsCalibrationAttemptRecord* attempt = nullptr;
  const GraphicsCalibrationReport* report = nullptr;
};

inline constexpr std::string_view kEligibleReportError = "eligible report";
inline constexpr std::string_view kAttemptBackendError = "attempt backend";

// "selected", "baseline-retained" or "baseline-revalidation" before the rest.
bool audit_decision_sorts_first(const GraphicsCandidateAudit& a, const GraphicsCandidateAudit& b);
// The preferred backend's name first, then lower preference rank; a code
// without a rank comes after every backend.
bool backend_sorts_before(const std::optional<std::string>& preferred, GraphicsBackend a, GraphicsBackend b);
// The preferred backend first, then rank, then selector; none when a rank is
// needed of an attempt whose backend has none.
std::optional<bool> attempt_sorts_before(const std::optional<std::string>& preferred,
                                         const GraphicsCalibrationAttemptRecord& a,
                                         const GraphicsCalibrationAttemptRecord& b);

void sort_candidates_by_rank_and_selector(std::vector<GraphicsCalibrationCandidate>& candidates);
void sort_candidates_requested_engine_first(std::vector<GraphicsCalibrationCandidate>& candidates,
                                            uint32_t engine_number);
void sort_candidates_preferred_first(std::vector<GraphicsCalibrationCandidate>& candidates,
                                     const std::optional<std::string>& preferred);
// Fails, leaving the list as it was, when two attempts that the preference
// does not part include one whose backend is no backend name.
base::Result<void> sort_attempts_preferred_first(std::vector<GraphicsCalibrationAttemptRecord>& attempts,
                                                 const std::optional<std::string>& preferred);
void sort_candidate_audits_selected_first(std::vector<const GraphicsCandidateAudit*>& audits);
void sort_candidates_by_tier_and_report(std::vector<GraphicsMeasuredCandidate>& candidates,
                                        const ReportComparisonContext& context);
// Fails, leaving the list as it was, when an attempt carries no report.
base::Result<void> sort_reports_best_first(std::vector<const GraphicsCalibrationAttemptRecord*>& attempts,
                                           const ReportComparisonContext& context);
void sort_attempts_by_report(std::vector<GraphicsAttemptReport>& pairs, const ReportComparisonContext& context);
// IEEE 754 total order, ascending: -NaN, -inf, ..., -0, +0, ..., +inf, +NaN.
void sort_f64_total_order(std::vector<double>& values);
void sort_byte_codes(std::vector<GraphicsBackend>& codes);
void sort_byte_codes(std::vector<GraphicsFeature>& codes);
void sort_profile_keys(std::vector<ProfileKey>& keys);

}  // namespace norva::launcher
