// Which candidates get a second 1x run after the baseline pass: a gameplay
// recovery run for candidates whose baseline ended incomplete but playable,
// otherwise a confirmation run for the best ranked ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/calibration_history_entry.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/orderings.h"

namespace norva::launcher {

inline constexpr size_t kMaxRepeatRuns = 2;

// At most two candidates for a gameplay recovery run; none as soon as the
// measurements changed context, something is eligible or provisional.
std::vector<GraphicsCalibrationCandidate> plan_gameplay_recovery_runs(
    std::span<const GraphicsCalibrationAttemptRecord> baseline, std::span<const GraphicsCalibrationAttemptRecord> fresh,
    std::span<const GraphicsCalibrationCandidate> candidates,
    const std::optional<GraphicsFunctionalProfile>& functional);

struct RepeatRunPlan {
  std::vector<GraphicsCalibrationCandidate> ranked;    // at most two, in run order
  std::vector<GraphicsCalibrationCandidate> recovery;  // run with gameplay recovery on
};

struct RepeatRankingInputs {
  std::span<const GraphicsCalibrationAttemptRecord> baseline;
  std::span<const GraphicsCalibrationAttemptRecord> fresh;  // appended by this calibration
  std::span<const GraphicsCalibrationCandidate> candidates;
  std::span<const GraphicsAdapterDiscoveryRecord> discoveries;
  const std::optional<GraphicsFunctionalProfile>* functional = nullptr;
  const std::optional<GraphicsCalibrationHistoryEntry>* history = nullptr;
  uint64_t nowUnixMs = 0;
};

RepeatRunPlan plan_repeat_runs(const RepeatRankingInputs& in);

// The candidate's recovery run is planned (backend and selector).
bool in_recovery_list(std::span<const GraphicsCalibrationCandidate> recovery,
                      const GraphicsCalibrationCandidate& candidate);

}  // namespace norva::launcher
