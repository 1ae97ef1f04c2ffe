/*
 * Turns what a calibration found into the boot profile to start with. A selected attempt gives its
 * own backend and adapter, and antialiasing attempts that hold up against a qualified 1x reference
 * raise its sample count. A history entry gives its adapter in two situations: an eligible run on
 * that adapter was disturbed, or the adapter still stands among the candidates. Both history
 * routes need a recent entry, a backend name that parses and a matching hash of the adapter
 * details. Nothing is kept between calls, and the current time comes in as an argument.
 */
#include "launcher/src/graphics/calibration/result_profiles.h"

#include <algorithm>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/calibration/report_picking.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {

namespace {

using Attempt = GraphicsCalibrationAttemptRecord;

// Starts at one sample. Only profile_for_selected_attempt raises that afterwards, so a profile
// taken from history drops the sample count its entry recorded.
GraphicsBootProfile hardware_profile(GraphicsBackend backend, std::string selector, std::string kind) {
  GraphicsBootProfile p;
  p.backend = backend;
  p.adapterSelector = std::move(selector);
  p.adapterKind = std::move(kind);
  p.aaSamples = 1;
  return p;
}

// A sound run whose measurement was only disturbed: not confident, or short of clean gameplay evidence.
bool is_disturbed_success(const GraphicsCalibrationReport& r) {
  if (!is_structurally_complete_success(r)) return false;
  const GraphicsCalibrationSceneReport* gameplay = nullptr;
  for (const auto& s : r.scenes)
    if (s.name == "gameplay") {
      gameplay = &s;
      break;
    }
  // Written so that a NaN falls through: NaN >= 0.82 is false, and the run can still count as
  // disturbed.
  if (capped_gameplay_confidence(r) >= 0.82) return false;
  // Low confidence alone is not enough. A run at 0.7 with two clean gameplay blocks, none
  // contaminated and a category other than "incomplete" returns false here.
  return r.failureCategory == "incomplete" || !gameplay || gameplay->contaminatedBlocks != 0 || gameplay->cleanBlocks < 2;
}

bool selector_has_safe_form(std::string_view s) {
  // Explicit ASCII ranges do not depend on the locale and are defined for negative char values,
  // which isalnum is not. Any byte of a multi-byte UTF-8 character fails.
  return !s.empty() && s.size() <= 160 && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

}  // namespace

GraphicsBootProfile software_fallback_profile(bool native_d3d11_complete) {
  GraphicsBootProfile p;
  p.disabledFeatures = {GraphicsFeature::multisampling, GraphicsFeature::gpu_timer, GraphicsFeature::max_fps,
                        GraphicsFeature::fullscreen};
  p.aaSamples = 1;
  p.software = true;
  p.backend = native_d3d11_complete ? kBackendNativeDirect2d : kBackendDx12;
  return p;
}

double calibration_frame_budget_ms(uint32_t refresh_milli_hz) {
  // A million over millihertz gives milliseconds: 1,000,000 / 144,000 is about 6.94. The first
  // branch also takes a refresh of 0, so the division never sees it.
  return refresh_milli_hz < 30000 ? 16.666666666666668 : 1'000'000.0 / refresh_milli_hz;
}

std::optional<GraphicsBootProfile> profile_for_selected_attempt(const Attempt& selected,
                                                                std::span<const Attempt> eligible,
                                                                std::span<const Attempt> aa_attempts) {
  auto backend = parse_backend_name(selected.backend);
  if (!backend) return std::nullopt;
  // The reference must be a 1x run on the selected backend and adapter whose own report names that
  // same adapter. Without one, no antialiasing attempt is looked at and the profile stays at one
  // sample.
  auto reference = std::ranges::find_if(eligible, [&](const Attempt& a) {
    return a.backend == selected.backend && a.adapterSelector == selected.adapterSelector && a.sampleCount == 1 &&
           a.report && a.report->adapterSelector == selected.adapterSelector &&
           a.report->adapterKind == a.adapterKind && report_meets_contract(*a.report, *backend, 1) &&
           report_is_qualified(*a.report);
  });
  uint32_t samples = 1;
  if (reference != eligible.end()) {
    const double budget = calibration_frame_budget_ms(reference->report->refreshMilliHz);
    for (const Attempt& aa : aa_attempts) {
      auto [accepted, count] = aa_attempt_is_acceptable(*backend, selected.adapterSelector, *reference, budget, aa);
      // Taking the maximum makes the order of the attempts irrelevant: an accepted 4x followed by
      // an accepted 2x stays at 4.
      if (accepted) samples = std::max(samples, count);
    }
  }
  auto profile = hardware_profile(*backend, selected.adapterSelector, selected.adapterKind);
  profile.aaSamples = samples;
  return profile;
}

std::optional<ProfileWithConfidence> retained_history_profile(const std::optional<GraphicsCalibrationHistoryEntry>& entry,
                                                              std::span<const Attempt> eligible, uint64_t now_unix_ms) {
  if (!entry || !history_entry_is_recent(*entry, now_unix_ms)) return std::nullopt;
  auto backend = parse_backend_name(entry->backend);
  if (!backend) return std::nullopt;
  // The hash ties the entry to the adapter's details as well as its selector, so a different
  // device that now answers to the same selector does not revive the old profile.
  bool disturbed = std::ranges::any_of(eligible, [&](const Attempt& a) {
    return a.backend == entry->backend && a.adapterSelector == entry->adapterSelector && a.report &&
           is_disturbed_success(*a.report) && base::fnv1a64_hex(a.report->adapterDetails) == entry->adapterFingerprint;
  });
  if (!disturbed) return std::nullopt;
  return ProfileWithConfidence{hardware_profile(*backend, entry->adapterSelector, entry->adapterKind),
                               entry->confidence};
}

ProfileWithConfidence deferred_profile(const std::optional<GraphicsCalibrationHistoryEntry>& entry,
                                       std::span<const GraphicsCalibrationCandidate> candidates,
                                       bool native_d3d11_complete, uint64_t now_unix_ms) {
  if (entry && history_entry_is_recent(*entry, now_unix_ms)) {
    if (auto backend = parse_backend_name(entry->backend)) {
      // No run is needed here, only a candidate that agrees with the entry on backend, selector,
      // kind and details hash.
      bool present = std::ranges::any_of(candidates, [&](const GraphicsCalibrationCandidate& c) {
        const auto& a = c.adapter;
        return c.backend == *backend && a.hardwareAdapter && a.kind != "cpu" && selector_has_safe_form(a.selector) &&
               is_known_adapter_kind(a.kind) && a.selector == entry->adapterSelector && a.kind == entry->adapterKind &&
               base::fnv1a64_hex(a.details) == entry->adapterFingerprint;
      });
      if (present)
        return {hardware_profile(*backend, entry->adapterSelector, entry->adapterKind), entry->confidence};
    }
  }
  return {software_fallback_profile(native_d3d11_complete), 0.0};
}

}  // namespace norva::launcher
