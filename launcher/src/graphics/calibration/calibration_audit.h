// How a calibration explains its decision: the selection audit it keeps and
// the "calibration" diagnostics events it sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/records/selection_audit_records.h"  // kNoContextKey

namespace norva::launcher {

inline constexpr size_t kMaxEventCandidates = 32;
inline constexpr size_t kMaxEventScenes = 8;
inline constexpr size_t kMaxEventAdapterLabel = 160;

// What a calibration decided, as the flow hands it over.
struct CalibrationDecision {
  std::vector<GraphicsCalibrationCandidate> candidates;
  std::optional<GraphicsFunctionalProfile> functional;
  std::vector<GraphicsAdapterDiscoveryRecord> discoveries;
  std::vector<GraphicsCalibrationAttemptRecord> measured;
  std::string route = "none";
  GraphicsBootProfile chosen;
  std::string state;
  double confidence = 0;
  std::vector<std::string> codes;
  bool contextChanged = false;
  bool interrupted = false;
};

// FNV-1a 64 of "(suite, width, height, scale thousandths, refresh)".
std::string measurement_context_key(const GraphicsCalibrationReport& report);

GraphicsSelectionAudit build_selection_audit(const CalibrationDecision& decision, std::string_view build_id);

// The data objects of the summary event and of one event per measured
// attempt, in recording order.
std::vector<json::Value> calibration_event_data(const CalibrationDecision& decision,
                                                const GraphicsSelectionAudit& audit,
                                                const std::optional<std::string>& selection_id);

// Records the events of kind "calibration" under a new "sel" selection id.
void record_calibration_events(const CalibrationDecision& decision, const GraphicsSelectionAudit& audit,
                               std::string_view build_id);

}  // namespace norva::launcher
