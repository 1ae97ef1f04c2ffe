// The ranking of calibration reports (27 keys, best first), the context it
// reads, and the picks built on it.
#pragma once

#include <compare>
#include <set>
#include <span>

#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/calibration_report.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

// Which optional metrics every compared report carries, and the best
// qualified report of the set. Lent to every comparison of one sort.
struct ReportComparisonContext {
  const GraphicsCalibrationReport* reference = nullptr;
  bool sharedGpuTimings = false;
  bool sharedInputLatency = false;
  bool sharedFramesInFlight = false;
  bool sharedVideoMemory = false;
  bool sharedProcessMemory = false;
};

inline constexpr uint32_t kMinSharedGpuSamples = 20;

// 1000000 / refreshMilliHz from 30 Hz, a 60 Hz frame below.
double frame_budget_ms(const GraphicsCalibrationReport& report);
// max(three frames, 50 ms) from 30 Hz, 50 ms below.
double stall_limit_ms(const GraphicsCalibrationReport& report);

// less: a ranks before b (is the better report). Not a strict weak order:
// the gameplay block applies only between two reports with gameplay scenes.
std::strong_ordering compare_calibration_reports(const GraphicsCalibrationReport& a, const GraphicsCalibrationReport& b,
                                                 const ReportComparisonContext& context, bool confidence_tie_break);

// The five flags over the set (true for an empty set) and its best qualified
// report as reference; the reference points into `reports`.
ReportComparisonContext comparison_context_for_reports(std::span<const GraphicsCalibrationReport* const> reports);

// The best attempt with a report of a known, not excluded backend that is
// qualified (require_qualified) or eligible; null when there is none.
const GraphicsCalibrationAttemptRecord* select_best_eligible_report(
    std::span<const GraphicsCalibrationAttemptRecord> attempts, const std::set<GraphicsBackend>* excluded,
    bool require_qualified);

// The first attempt of the profile's route whose 1x report keeps the
// contract, names the same adapter and is eligible.
const GraphicsCalibrationAttemptRecord* find_eligible_attempt_report(
    const GraphicsFunctionalProfile& profile, std::span<const GraphicsCalibrationAttemptRecord> attempts);

bool adapter_matches_functional_profile(const GraphicsFunctionalProfile& profile, GraphicsBackend backend,
                                        const GraphicsAdapterCandidate& adapter);

}  // namespace norva::launcher
