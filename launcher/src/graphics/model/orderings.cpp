/*
 * Sorts graphics candidates, attempts, audits, reports and plain codes for display and selection.
 * Each sort hands a strict "comes before" test to the same merge sort and relies on it to keep
 * tied items in their incoming order, so one sort can refine another. Backend orders put the
 * preferred name first and then use the preference rank; report orders go through
 * compare_calibration_reports. Two sorts can fail, and they check their input before moving
 * anything, so a failed call leaves the list as it was.
 */
#include "launcher/src/graphics/model/orderings.h"

#include <bit>
#include <compare>

#include "base/merge_sort.h"

namespace norva::launcher {

namespace {

// A code outside the table has no rank: it sorts after every backend.
uint8_t rank_of(GraphicsBackend backend) { return backend_preference_rank(backend).value_or(kBackendCount); }

// Without a preference nothing is preferred, and the order falls through to the rank.
bool is_preferred(const std::optional<std::string>& preferred, std::string_view backend_text) {
  return preferred && *preferred == backend_text;
}

bool report_before(const GraphicsCalibrationReport& a, const GraphicsCalibrationReport& b,
                   const ReportComparisonContext& context) {
  return compare_calibration_reports(a, b, context, true) == std::strong_ordering::less;
}

int64_t total_order_key(double value) {
  auto bits = std::bit_cast<int64_t>(value);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

// Splits audits into two groups only. Two deciding audits, or two others, count as tied.
bool audit_decision_sorts_first(const GraphicsCandidateAudit& a, const GraphicsCandidateAudit& b) {
  auto deciding = [](const GraphicsCandidateAudit& audit) {
    return audit.decision == "selected" || audit.decision == "baseline-retained" ||
           audit.decision == "baseline-revalidation";
  };
  return deciding(a) && !deciding(b);
}

bool backend_sorts_before(const std::optional<std::string>& preferred, GraphicsBackend a, GraphicsBackend b) {
  bool pa = is_preferred(preferred, backend_name(a)), pb = is_preferred(preferred, backend_name(b));
  if (pa != pb) return pa;
  return rank_of(a) < rank_of(b);
}

// The preference is tested before the names are parsed, so an unknown name can still be ordered
// when exactly one side is preferred. The result is empty only when a rank is needed and a name
// has none.
std::optional<bool> attempt_sorts_before(const std::optional<std::string>& preferred,
                                         const GraphicsCalibrationAttemptRecord& a,
                                         const GraphicsCalibrationAttemptRecord& b) {
  bool pa = is_preferred(preferred, a.backend), pb = is_preferred(preferred, b.backend);
  if (pa != pb) return pa;
  auto ca = parse_backend_name(a.backend), cb = parse_backend_name(b.backend);
  if (!ca || !cb) return std::nullopt;
  if (rank_of(*ca) != rank_of(*cb)) return rank_of(*ca) < rank_of(*cb);
  return a.adapterSelector < b.adapterSelector;
}

void sort_candidates_by_rank_and_selector(std::vector<GraphicsCalibrationCandidate>& candidates) {
  base::stable_merge_sort(candidates, [](const auto& a, const auto& b) {
    if (rank_of(a.backend) != rank_of(b.backend)) return rank_of(a.backend) < rank_of(b.backend);
    // Selectors compare as text, so "a10" comes before "a9".
    return a.adapter.selector < b.adapter.selector;
  });
}

void sort_candidates_requested_engine_first(std::vector<GraphicsCalibrationCandidate>& candidates,
                                            uint32_t engine_number) {
  // Only moves the requested engine's candidates to the front; an earlier order by rank and
  // selector survives inside both groups.
  auto requested = [&](const GraphicsCalibrationCandidate& c) {
    return backend_engine_number(c.backend) == engine_number;
  };
  base::stable_merge_sort(candidates, [&](const auto& a, const auto& b) { return requested(a) && !requested(b); });
}

void sort_candidates_preferred_first(std::vector<GraphicsCalibrationCandidate>& candidates,
                                     const std::optional<std::string>& preferred) {
  base::stable_merge_sort(
      candidates, [&](const auto& a, const auto& b) { return backend_sorts_before(preferred, a.backend, b.backend); });
}

base::Result<void> sort_attempts_preferred_first(std::vector<GraphicsCalibrationAttemptRecord>& attempts,
                                                 const std::optional<std::string>& preferred) {
  // Checked for every pair up front, so that the answer does not depend on
  // which pairs the sort happens to compare.
  for (size_t i = 0; i < attempts.size(); ++i) {
    // An unknown name is a problem only beside another record with the same preferred state. With
    // "gl" preferred, "gl" and "zz" can be sorted, but adding "dx12" fails because "zz" would need
    // a rank against it.
    if (parse_backend_name(attempts[i].backend)) continue;
    bool pi = is_preferred(preferred, attempts[i].backend);
    for (size_t j = 0; j < attempts.size(); ++j) {
      if (j != i && is_preferred(preferred, attempts[j].backend) == pi)
        return base::fail(std::string(kAttemptBackendError));
    }
  }
  base::stable_merge_sort(
      attempts, [&](const auto& a, const auto& b) { return attempt_sorts_before(preferred, a, b).value_or(false); });
  return {};
}

void sort_candidate_audits_selected_first(std::vector<const GraphicsCandidateAudit*>& audits) {
  base::stable_merge_sort(audits, [](const auto* a, const auto* b) { return audit_decision_sorts_first(*a, *b); });
}

void sort_candidates_by_tier_and_report(std::vector<GraphicsMeasuredCandidate>& candidates,
                                        const ReportComparisonContext& context) {
  base::stable_merge_sort(candidates, [&](const GraphicsMeasuredCandidate& a, const GraphicsMeasuredCandidate& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    // Below tier 2 reports are not compared, so those candidates keep their incoming order.
    if (a.tier < 2 || !a.report || !b.report) return false;
    return report_before(*a.report, *b.report, context);
  });
}

base::Result<void> sort_reports_best_first(std::vector<const GraphicsCalibrationAttemptRecord*>& attempts,
                                           const ReportComparisonContext& context) {
  // A list of one needs no comparison and succeeds even if its attempt has no report.
  if (attempts.size() < 2) return {};
  // The comparison below dereferences both reports, so this check has to come first.
  for (const auto* attempt : attempts) {
    if (!attempt->report) return base::fail(std::string(kEligibleReportError));
  }
  base::stable_merge_sort(attempts,
                          [&](const auto* a, const auto* b) { return report_before(*a->report, *b->report, context); });
  return {};
}

// Each pair must already carry a report, since the comparison reads it directly.
void sort_attempts_by_report(std::vector<GraphicsAttemptReport>& pairs, const ReportComparisonContext& context) {
  base::stable_merge_sort(pairs,
                          [&](const auto& a, const auto& b) { return report_before(*a.report, *b.report, context); });
}

void sort_f64_total_order(std::vector<double>& values) {
  // Plain "<" gives no consistent order once NaN is present; the integer keys do.
  base::stable_merge_sort(values, [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

void sort_byte_codes(std::vector<GraphicsBackend>& codes) {
  // Orders by numeric code, not by preference rank.
  base::stable_merge_sort(codes, [](uint8_t a, uint8_t b) { return a < b; });
}

void sort_byte_codes(std::vector<GraphicsFeature>& codes) {
  base::stable_merge_sort(codes, [](GraphicsFeature a, GraphicsFeature b) { return a < b; });
}

void sort_profile_keys(std::vector<ProfileKey>& keys) {
  base::stable_merge_sort(keys, [](const ProfileKey& a, const ProfileKey& b) { return a < b; });
}

}  // namespace norva::launcher
