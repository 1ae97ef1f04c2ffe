// What a calibration selects from its measurements, in a fixed order of
// precedence (the player's engine, the functional route, a revalidation, the
// retained history profile, the best report, a provisional sample), and the
// outcome it ends with: profile, state, confidence and diagnostic codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/src/graphics/calibration/calibration_audit.h"
#include "launcher/src/graphics/calibration/result_profiles.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/calibration_history_entry.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/orderings.h"

namespace norva::launcher {

inline constexpr std::string_view kModeAutomatic = "automatic";
inline constexpr std::string_view kModeManual = "manual";
inline constexpr std::string_view kStateMeasured = "measured";
inline constexpr std::string_view kStateInconclusive = "inconclusive";
inline constexpr std::string_view kStateRetainedPrevious = "retained-previous";
inline constexpr std::string_view kStateDeferred = "deferred";
inline constexpr std::string_view kStateSoftwareFallback = "software-fallback";
inline constexpr std::string_view kCodeFunctionalRoute = "NRV-GFX-210";
inline constexpr std::string_view kCodeRevalidationRoute = "NRV-GFX-211";

struct CalibrationDecisionInputs {
  std::span<const GraphicsCalibrationAttemptRecord> baseline;
  std::span<const GraphicsCalibrationAttemptRecord> fresh;  // appended by this calibration
  std::span<const GraphicsCalibrationCandidate> candidates;
  std::span<const GraphicsAdapterDiscoveryRecord> discoveries;
  std::optional<GraphicsFunctionalProfile> functional;
  std::optional<uint32_t> preferredEngine;  // 1 to 10
  std::optional<GraphicsCalibrationHistoryEntry> history;
  bool cancelled = false;
  uint64_t nowUnixMs = 0;
};

// The choice before the antialiasing ladder and what the records need of it.
struct CalibrationChoice {
  std::vector<GraphicsCalibrationAttemptRecord> measured;
  std::vector<GraphicsCalibrationAttemptRecord> eligible;
  bool contextChanged = false;
  std::string route;
  std::optional<GraphicsCalibrationAttemptRecord> best;
  std::optional<GraphicsCalibrationAttemptRecord> preferredBest;
  std::optional<GraphicsCalibrationAttemptRecord> functionalAttempt;
  std::optional<GraphicsBootProfile> revalidation;
  std::optional<ProfileWithConfidence> retainedCandidate;
  std::optional<GraphicsCalibrationAttemptRecord> selected;
  std::string_view mode = kModeAutomatic;
  bool markFunctional = false;  // the choice follows the route that booted before
  bool provisional = false;
  std::vector<GraphicsCalibrationAttemptRecord> provisionalSamples;  // those taken, when provisional
  bool retained = false;
};

CalibrationChoice decide_calibration(const CalibrationDecisionInputs& in);

// The selected adapter earns 2x and 4x runs.
bool aa_ladder_applies(const CalibrationChoice& choice);

// The journal already holds enough of this count for the selected adapter:
// two attempts, or one measured under the 1x run's conditions.
bool aa_count_already_measured(std::span<const GraphicsCalibrationAttemptRecord> aa_attempts,
                               const GraphicsCalibrationAttemptRecord& selected, uint32_t sample_count);

struct CalibrationOutcomeInputs {
  std::span<const GraphicsCalibrationAttemptRecord> aaAttempts;
  std::span<const GraphicsCalibrationCandidate> candidates;
  std::span<const GraphicsAdapterDiscoveryRecord> discoveries;
  std::optional<GraphicsFunctionalProfile> functional;
  std::optional<GraphicsCalibrationHistoryEntry> history;
  bool nativeD3d11Complete = false;
  bool interrupted = false;  // complete: fixed after the ladder
  uint64_t nowUnixMs = 0;
};

CalibrationDecision calibration_outcome(const CalibrationChoice& choice, const CalibrationOutcomeInputs& in);

// The profile saved as the automatic choice: the chosen one, or for a manual
// choice what the automatic rules would have taken (the functional attempt,
// else the best); none when there is no such attempt.
std::optional<GraphicsBootProfile> automatic_profile_to_save(
    const CalibrationChoice& choice, const CalibrationDecision& decision,
    std::span<const GraphicsCalibrationAttemptRecord> aa_attempts);

}  // namespace norva::launcher
