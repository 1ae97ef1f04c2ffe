// One valid, qualified calibration report of adapter dx12@gpu-a and named
// changes to it, with attempts and candidates built around them, and the
// inputs of a calibration decision made of those.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/src/graphics/calibration/calibration_decision.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/model/report_test_support.h"

namespace norva::launcher::test {

using Report = GraphicsCalibrationReport;
using Attempt = GraphicsCalibrationAttemptRecord;

inline Report report(std::string backend = "dx12", std::string selector = "gpu-a") {
  Report r = qualified_report();
  r.backend = std::move(backend);
  r.adapterSelector = std::move(selector);
  return r;
}

inline GraphicsCalibrationSceneReport& gameplay_of(Report& r) { return r.scenes.at(0); }

inline Report with_confidence(Report r, double c) {
  gameplay_of(r).confidence = c;
  return r;
}
// One of the three gameplay blocks contaminated: not clean.
inline Report contaminated(Report r) {
  gameplay_of(r).cleanBlocks = 2;
  gameplay_of(r).contaminatedBlocks = 1;
  return r;
}
// Too little confidence to qualify, blocks clean.
inline Report unqualified(Report r) { return with_confidence(std::move(r), 0.5); }
// Ran out of time before the blocks were all measured.
inline Report incomplete(Report r) {
  r.success = false;
  r.failureCategory = "incomplete";
  r.failureDetail = "time";
  return r;
}
inline Report device_failure(Report r) {
  r.success = false;
  r.failureCategory = "device-or-renderer";
  r.failureDetail = "device lost";
  return r;
}
inline Report at_scale(Report r, double scale) {
  r.scaleFactor = scale;
  return r;
}
inline Report at_refresh(Report r, uint32_t milli_hz) {
  r.refreshMilliHz = milli_hz;
  return r;
}
inline Report on_battery(Report r) {
  r.environment.onBatteryObserved = true;
  return r;
}
// Gameplay well inside one 60 Hz frame, as antialiasing needs.
inline Report fast(Report r) {
  for (auto& s : r.scenes) {
    s.averageFrameMs = 8, s.p95FrameMs = 10, s.p99FrameMs = 11, s.maxFrameMs = 12;
    s.averagePresentIntervalMs = 8, s.p95PresentIntervalMs = 10, s.p99PresentIntervalMs = 11,
    s.maxPresentIntervalMs = 12;
  }
  return r;
}
inline Report at_samples(Report r, uint32_t samples) {
  r.sampleCount = samples;
  return r;
}
// Frame times beyond the limits while the blocks stay clean.
inline Report slow(Report r) {
  for (auto& s : r.scenes) {
    s.averageFrameMs = 40, s.p95FrameMs = 60, s.p99FrameMs = 80, s.maxFrameMs = 90;
    s.averagePresentIntervalMs = 40, s.p95PresentIntervalMs = 60, s.p99PresentIntervalMs = 80,
    s.maxPresentIntervalMs = 90;
  }
  return r;
}

inline Attempt attempt(const Report& r, uint32_t samples = 1, std::string outcome = "confirmed") {
  return {r.backend, r.adapterSelector, r.adapterKind, samples, std::move(outcome), r};
}
inline Attempt bare_attempt(std::string backend, std::string selector, uint32_t samples = 1,
                            std::string outcome = "timeout") {
  return {std::move(backend), std::move(selector), "discrete", samples, std::move(outcome), std::nullopt};
}

inline GraphicsCalibrationCandidate calibration_candidate(GraphicsBackend backend, std::string selector,
                                                          std::string kind = "discrete", bool hardware = true) {
  GraphicsAdapterCandidate a;
  a.selector = std::move(selector);
  a.label = "Adapter";
  a.details = "vendor 10de device 2484";
  a.kind = std::move(kind);
  a.hardwareAdapter = hardware;
  return {backend, std::move(a)};
}

// The clock of the decisions below.
inline constexpr uint64_t kDecisionNowUnixMs = 1'700'000'000'000;

// What a calibration decides from and ends with, built up case by case.
struct DecisionWorld {
  std::vector<Attempt> baseline;
  size_t resumed = 0;  // baseline[resumed..] are this calibration's
  std::vector<Attempt> aa;
  std::vector<GraphicsCalibrationCandidate> candidates;
  std::vector<GraphicsAdapterDiscoveryRecord> discoveries;
  std::optional<GraphicsFunctionalProfile> functional;
  std::optional<uint32_t> preferred;
  std::optional<GraphicsCalibrationHistoryEntry> history;
  bool cancelled = false;
  bool interrupted = false;
  bool native = true;

  void measure(const Report& r, std::string outcome = "confirmed") {
    baseline.push_back(attempt(r, 1, std::move(outcome)));
    candidates.push_back(calibration_candidate(*parse_backend_name(r.backend), r.adapterSelector));
  }
  std::span<const Attempt> fresh() const { return std::span(baseline).subspan(resumed); }
  CalibrationChoice choose() const {
    CalibrationDecisionInputs in;
    in.baseline = baseline;
    in.fresh = fresh();
    in.candidates = candidates;
    in.discoveries = discoveries;
    in.functional = functional;
    in.preferredEngine = preferred;
    in.history = history;
    in.cancelled = cancelled;
    in.nowUnixMs = kDecisionNowUnixMs;
    return decide_calibration(in);
  }
  CalibrationDecision outcome(const CalibrationChoice& c) const {
    CalibrationOutcomeInputs in;
    in.aaAttempts = aa;
    in.candidates = candidates;
    in.discoveries = discoveries;
    in.functional = functional;
    in.history = history;
    in.nativeD3d11Complete = native;
    in.interrupted = interrupted || cancelled;
    in.nowUnixMs = kDecisionNowUnixMs;
    return calibration_outcome(c, in);
  }
};

}  // namespace norva::launcher::test
