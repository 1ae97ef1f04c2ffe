// Small decisions over the attempts of one calibration: the better of two
// reports of a candidate, acceptable antialiasing runs, the standing of the
// player's functional route, one representative per repeated measurement and
// the adapter bindings a calibration yields.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/report_ranking.h"

namespace norva::launcher {

inline constexpr std::string_view kRouteNone = "none";
inline constexpr std::string_view kRoutePackageUnavailable = "package-unavailable";
inline constexpr std::string_view kRouteAdapterAbsent = "adapter-absent";
inline constexpr std::string_view kRouteRejected = "route-rejected";
inline constexpr std::string_view kRoutePerformanceRejected = "performance-rejected";

struct BetterReport {
  // Points at one of the two attempts; null when neither report qualifies.
  const GraphicsCalibrationAttemptRecord* better = nullptr;
  // The flags shared by the pair, without a reference.
  ReportComparisonContext context;
};

BetterReport pick_better_report(const GraphicsCalibrationAttemptRecord& first,
                                const GraphicsCalibrationAttemptRecord& second);

// Whether the antialiasing attempt holds up against the candidate's 1x
// reference within the frame budget; the second value is its sample count.
std::pair<bool, uint32_t> aa_attempt_is_acceptable(GraphicsBackend backend, std::string_view selector,
                                                   const GraphicsCalibrationAttemptRecord& reference, double budget_ms,
                                                   const GraphicsCalibrationAttemptRecord& attempt);

// One of "none", "package-unavailable", "adapter-absent", "route-rejected",
// "performance-rejected", "current-route", "application-revalidation".
std::string_view functional_route(const std::optional<GraphicsFunctionalProfile>& profile,
                                  std::span<const GraphicsCalibrationCandidate> candidates,
                                  std::span<const GraphicsAdapterDiscoveryRecord> discoveries,
                                  std::span<const GraphicsCalibrationAttemptRecord> attempts);

// The attempts grouped by (backend, selector, sample count) in key order.
std::vector<std::vector<GraphicsCalibrationAttemptRecord>> measurement_groups(
    std::span<const GraphicsCalibrationAttemptRecord> attempts);
// One representative per measurement group, in key order.
std::vector<GraphicsCalibrationAttemptRecord> group_attempts_by_measurement(
    std::span<const GraphicsCalibrationAttemptRecord> attempts);

std::vector<SavedBinding> collect_adapter_bindings(std::span<const GraphicsCalibrationCandidate> candidates,
                                                   std::span<const GraphicsCalibratedProfileEvidence> evidence,
                                                   std::span<const GraphicsCalibrationAttemptRecord> attempts);

// Backend, selector and kind of the attempt name the candidate.
bool candidate_matches_attempt(const GraphicsCalibrationAttemptRecord& attempt,
                               const GraphicsCalibrationCandidate& candidate);
// The attempt when it is present and names the backend and the (present) selector.
std::optional<GraphicsCalibrationAttemptRecord> attempt_matches_backend_selector(
    const std::optional<GraphicsCalibrationAttemptRecord>& attempt, GraphicsBackend backend,
    const std::optional<std::string>& selector);

}  // namespace norva::launcher
