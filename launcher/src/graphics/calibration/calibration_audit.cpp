/*
 * Turns a finished calibration decision into an audit with one row per candidate, and into the
 * data of diagnostic events. The rows come from the decision's candidates, then the functional
 * profile if it is not among them, then placeholders for discovery records whose backend has no
 * row yet. The events are a summary of the audit followed by one event per measured attempt, tied
 * to the rows by 1-based position. Audit and events must therefore come from the same decision,
 * with the row order unchanged in between.
 */
#include "launcher/src/graphics/calibration/calibration_audit.h"

#include <algorithm>
#include <cmath>

#include "base/text/text_hash.h"
#include "diagnostics/src/lib/run.h"
#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {

namespace {

using Attempt = GraphicsCalibrationAttemptRecord;
using Report = GraphicsCalibrationReport;

// Gives discovered candidates and the functional profile one common form, so both go through the
// same row building.
struct Entry {
  std::string backend, selector, kind;
};

// Grades the 1x attempt of a candidate. The first matching test wins, so the order of the tests is
// part of the result.
std::string_view evidence_of(const Attempt* a) {
  if (!a) return "unmeasured";
  auto backend = parse_backend_name(a->backend);
  if (!backend) return "invalid";
  if (!a->report) {
    const auto& o = a->outcome;
    // A run that was cut short may succeed another time and is "incomplete"; other outcomes
    // without a report, such as a failed start, are "unavailable".
    return o == kOutcomeInterrupted || o == kOutcomeDeferred || o == kOutcomeTimeout ? "incomplete" : "unavailable";
  }
  const Report& r = *a->report;
  // Comes before the tests of content, so a report that breaks the contract is "invalid" whatever
  // it claims.
  if (!report_meets_contract(r, *backend, a->sampleCount)) return "invalid";
  if (r.failureCategory == "device-or-renderer") return "route-rejected";
  // Counts that were not reported pass as zero here; only a known nonzero count rejects the route.
  if (r.unsupportedFeatures.value_or(0) != 0 || r.omittedSceneElements.value_or(0) != 0 || r.transitionFailures != 0)
    return "route-rejected";
  // Tested before success, so an incomplete report can still be "eligible" if it qualifies, even
  // with success false.
  if (r.failureCategory == "incomplete") return report_is_qualified(r) ? "eligible" : "uncertain";
  if (!r.success || !r.hardwareAdapter || !r.renderPathIntegrityPassed) return "route-rejected";
  if (report_is_qualified(r)) return "eligible";
  const GraphicsCalibrationSceneReport* g = nullptr;
  for (const auto& s : r.scenes)
    if (s.name == "gameplay") {
      g = &s;
      break;
    }
  // Frame times are judged only on at least two clean gameplay blocks and no contaminated one.
  // With one clean block the answer is "uncertain", not a rejection.
  if (!g || g->contaminatedBlocks != 0 || g->cleanBlocks < 2) return "uncertain";
  return report_meets_frame_limits(r) ? "limited-confidence" : "performance-rejected";
}

// Explains the outcome for one row. Reasons tied to the functional profile come first, then those
// that hold for the whole calibration, and only then whether the row was chosen.
std::string_view decision_of(const CalibrationDecision& d, const Entry& e) {
  bool functional = d.functional && d.functional->backend == e.backend && d.functional->adapterSelector == e.selector;
  bool selected = backend_name(d.chosen.backend) == e.backend && d.chosen.adapterSelector == e.selector;
  if (functional) {
    if (d.route == "adapter-absent") return "adapter-absent";
    if (d.route == "package-unavailable") return "package-unavailable";
    // A functional profile that was not chosen falls through to the general reasons below.
    if (selected) return d.route == "application-revalidation" ? "baseline-revalidation" : "baseline-retained";
  }
  // Applies to the chosen row as well: in an interrupted calibration a chosen candidate other than
  // the functional profile reads "deferred", not "selected".
  if (d.interrupted) return "deferred";
  if (d.contextChanged) return "context-changed";
  return selected ? "selected" : "not-selected";
}

// Maps a discovery outcome to a decision for a backend without candidates. Any outcome not named
// here becomes "discovery-incomplete".
std::string_view placeholder_decision(std::string_view outcome) {
  if (outcome == "no-adapter" || outcome == "no-hardware-adapter") return "adapter-absent";
  if (outcome == "package-unavailable") return "package-unavailable";
  return "discovery-incomplete";
}

// JSON has no form for NaN or infinity, so those become null.
json::Value real(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

template <class T>
json::Value optional_count(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// Without C0 controls, DEL and C1 controls (U+0080 to U+009F); cut after 160 characters.
std::string clean_label(std::string_view text) {
  std::string out;
  size_t characters = 0;
  for (size_t k = 0; k < text.size() && characters < kMaxEventAdapterLabel;) {
    unsigned char c = text[k];
    // The lead byte gives the length of the UTF-8 sequence: 0xC3 shifted right by 5 is 6, so two
    // bytes. A stray continuation byte matches no pattern and is taken alone, which keeps the loop
    // moving.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is shortened to the bytes that are left.
    len = std::min(len, text.size() - k);
    std::string_view ch = text.substr(k, len);
    k += len;
    if (len == 1 && (c < 0x20 || c == 0x7f)) continue;
    // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F. U+0085 is C2 85 and is dropped;
    // the no-break space C2 A0 stays.
    if (len == 2 && static_cast<unsigned char>(ch[0]) == 0xc2 && static_cast<unsigned char>(ch[1]) <= 0x9f) continue;
    out += ch;
    // Counts kept characters, not bytes, so dropped controls do not use up the limit.
    ++characters;
  }
  return out;
}

// Measured times and the confidence go through real(), so one non-finite value becomes null
// without spoiling the rest of the scene.
json::Object scene_data(const GraphicsCalibrationSceneReport& s) {
  json::Object o;
  o.push_back("name", s.name);
  o.push_back("confidence", real(s.confidence));
  o.push_back("frames", s.presentedFrames);
  o.push_back("presentMeanMs", real(s.averagePresentIntervalMs));
  o.push_back("presentP95Ms", real(s.p95PresentIntervalMs));
  o.push_back("presentP99Ms", real(s.p99PresentIntervalMs));
  o.push_back("cpuMeanMs", real(s.cpuActiveAverageMs));
  o.push_back("encodeMeanMs", real(s.encodeSubmitAverageMs));
  o.push_back("presentCpuMeanMs", real(s.presentCpuAverageMs));
  o.push_back("attempts", s.attempts);
  o.push_back("cleanBlocks", s.cleanBlocks);
  o.push_back("contaminatedBlocks", s.contaminatedBlocks);
  o.push_back("elapsedMs", s.elapsedMs);
  o.push_back("skippedFrames", s.skippedFrames);
  o.push_back("maxGapMs", real(s.maxPresentIntervalMs));
  return o;
}

json::Object calibration_data(const Report& r) {
  json::Object o;
  o.push_back("version", r.calibrationVersion);
  o.push_back("integrity", r.renderPathIntegrityPassed);
  o.push_back("success", r.success);
  json::Value category = nullptr;
  // Only the two known categories are passed on as they are. Other text becomes "unknown", and
  // null means that the report named no failure.
  if (r.failureCategory)
    category = *r.failureCategory == "device-or-renderer" || *r.failureCategory == "incomplete"
                   ? json::Value(*r.failureCategory)
                   : json::Value("unknown");
  o.push_back("failureCategory", std::move(category));
  o.push_back("transitionFailures", r.transitionFailures);
  // Null keeps "not reported" apart from a reported zero.
  o.push_back("unsupported", optional_count(r.unsupportedFeatures));
  o.push_back("omitted", optional_count(r.omittedSceneElements));
  o.push_back("cleanBlocks", r.cleanBlocks);
  o.push_back("contaminatedBlocks", r.contaminatedBlocks);
  o.push_back("cpuBusySamples", r.environment.cpuBusySamples);
  o.push_back("foregroundChanged", r.environment.foregroundChanged);
  json::Array scenes;
  // Scenes past the limit are left out; those kept stay in report order.
  for (size_t k = 0; k < r.scenes.size() && k < kMaxEventScenes; ++k) scenes.emplace_back(scene_data(r.scenes[k]));
  o.push_back("scenes", std::move(scenes));
  return o;
}

json::Value nullable(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

// Reports taken under equal conditions get the same key. The hashed text holds the five numbers in
// a fixed order, such as 1920, 1080, 1000 and 60000 after the suite version for scale 1.0 at 60
// Hz. Changing even a space or the order changes the keys and breaks comparison with stored ones.
std::string measurement_context_key(const Report& r) {
  auto c = measurement_conditions(r);
  return base::fnv1a64_hex("(" + std::to_string(c.workloadSuiteVersion) + ", " + std::to_string(c.targetWidth) + ", " +
                           std::to_string(c.targetHeight) + ", " + std::to_string(c.scaleThousandths) + ", " +
                           std::to_string(c.refreshMilliHz) + ")");
}

GraphicsSelectionAudit build_selection_audit(const CalibrationDecision& d, std::string_view build_id) {
  std::vector<Entry> entries;
  for (const auto& c : d.candidates)
    entries.push_back({std::string(backend_name(c.backend)), c.adapter.selector, c.adapter.kind});
  // Added only when discovery did not list it, so the profile has one row either way and comes
  // after the discovered ones.
  if (d.functional && std::ranges::none_of(entries, [&](const Entry& e) {
        return e.backend == d.functional->backend && e.selector == d.functional->adapterSelector;
      }))
    entries.push_back({d.functional->backend, d.functional->adapterSelector, d.functional->adapterKind});

  GraphicsSelectionAudit audit{1, std::string(build_id), d.route, std::nullopt, {}};
  if (d.functional) audit.referenceBuild = d.functional->confirmedByBuild;
  const CalibrationCodeFlags flags{d.contextChanged, d.interrupted, false, false};
  for (const Entry& e : entries) {
    // Only the 1x attempt counts as evidence; runs at higher sample counts are passed over.
    auto measured = std::ranges::find_if(d.measured, [&](const Attempt& a) {
      return a.backend == e.backend && a.adapterSelector == e.selector && a.sampleCount == 1;
    });
    const Attempt* a = measured == d.measured.end() ? nullptr : &*measured;
    const Report* report = a && a->report ? &*a->report : nullptr;
    audit.candidates.push_back({e.backend, adapter_key(e.backend, e.selector), e.kind,
                                report ? measurement_context_key(*report) : std::string(kNoContextKey),
                                std::string(evidence_of(a)), std::string(decision_of(d, e)), "not-run",
                                calibration_diagnostic_codes(report, flags)});
  }
  for (const auto& record : d.discoveries) {
    // Looks at the rows built so far, including placeholders from this loop, so two records of one
    // backend without candidates give a single row.
    if (std::ranges::any_of(audit.candidates, [&](const auto& c) { return c.backend == record.backend; })) continue;
    audit.candidates.push_back({record.backend, std::string(kNoContextKey), "unknown", std::string(kNoContextKey),
                                "unavailable", std::string(placeholder_decision(record.outcome)), "not-run", {}});
  }
  return audit;
}

// Returns the summary first and then the attempts in the order of d.measured.
std::vector<json::Value> calibration_event_data(const CalibrationDecision& d, const GraphicsSelectionAudit& audit,
                                                const std::optional<std::string>& selection_id) {
  std::vector<json::Value> events;
  std::optional<std::string> functional_key;
  if (d.functional) functional_key = adapter_key(d.functional->backend, d.functional->adapterSelector);

  json::Object summary;
  summary.push_back("selectionId", nullable(selection_id));
  summary.push_back("backend", backend_name(d.chosen.backend));
  summary.push_back("software", d.chosen.software);
  summary.push_back("confidence", real(d.confidence));
  summary.push_back("outcome", d.state);
  summary.push_back("codes", strings(d.codes));
  json::Array candidates;
  for (size_t k = 0; k < audit.candidates.size() && k < kMaxEventCandidates; ++k) {
    const auto& c = audit.candidates[k];
    // functional_key is set exactly when d.functional is, so the first test guards the
    // dereference.
    bool reference = d.functional && c.backend == d.functional->backend && c.adapterKey == *functional_key;
    // An audit row holds the adapter key and not the selector, so the key is worked out again for
    // each candidate to compare.
    bool discovered = std::ranges::any_of(d.candidates, [&](const GraphicsCalibrationCandidate& e) {
      return backend_name(e.backend) == c.backend && adapter_key(c.backend, e.adapter.selector) == c.adapterKey;
    });
    json::Object o;
    // The position in the audit plus one; the attempt events below refer to this number.
    o.push_back("candidateId", k + 1);
    o.push_back("referenceProfile", reference);
    // A functional profile that was also discovered counts as "discovery". A row that is neither
    // is a placeholder.
    o.push_back("candidateOrigin", discovered  ? "discovery"
                                   : reference ? "previous-reference"
                                               : "discovery-placeholder");
    o.push_back("backend", c.backend);
    o.push_back("adapterKind", c.adapterKind);
    o.push_back("evidence", c.evidence);
    o.push_back("decision", c.decision);
    o.push_back("application", c.application);
    o.push_back("codes", strings(c.codes));
    candidates.emplace_back(std::move(o));
  }
  summary.push_back("candidates", std::move(candidates));
  events.emplace_back(std::move(summary));

  for (const Attempt& a : d.measured) {
    const std::string key = adapter_key(a.backend, a.adapterSelector);
    // The sample count takes no part in the match, so runs of one adapter at 1x, 2x and 4x share
    // an id.
    auto found = std::ranges::find_if(audit.candidates,
                                      [&](const auto& c) { return c.backend == a.backend && c.adapterKey == key; });
    json::Value candidate_id = nullptr;
    // The first row gives 1, as in the summary. An attempt that matches no row keeps null.
    if (found != audit.candidates.end()) candidate_id = json::Value(found - audit.candidates.begin() + 1);
    json::Object attempt_outcome;
    attempt_outcome.push_back("outcome", a.outcome);
    attempt_outcome.push_back("reportAvailable", a.report.has_value());
    json::Object o;
    if (!a.report) {
      o.push_back("backend", a.backend);
      o.push_back("adapterKind", a.adapterKind);
      // Without a report the count comes from the attempt record; with one, the event gives the
      // count that the report states.
      o.push_back("aa", a.sampleCount);
      o.push_back("candidateId", std::move(candidate_id));
      o.push_back("selectionId", nullable(selection_id));
      o.push_back("calibrationAttempt", std::move(attempt_outcome));
    } else {
      const Report& r = *a.report;
      o.push_back("candidateId", std::move(candidate_id));
      o.push_back("selectionId", nullable(selection_id));
      o.push_back("backend", a.backend);
      o.push_back("adapterKind", a.adapterKind);
      // The label comes from the report as free text, so control characters are removed and its
      // length is limited first.
      o.push_back("adapter", clean_label(r.adapterLabel));
      o.push_back("software", !r.hardwareAdapter);
      o.push_back("confidence", real(r.confidence));
      o.push_back("outcome", a.outcome);
      o.push_back("width", r.targetWidth);
      o.push_back("height", r.targetHeight);
      o.push_back("aa", r.sampleCount);
      o.push_back("calibrationAttempt", std::move(attempt_outcome));
      o.push_back("calibration", calibration_data(r));
    }
    events.emplace_back(std::move(o));
  }
  return events;
}

// Draws one selection id and puts it into the whole batch, so the summary and its attempts can be
// joined later.
void record_calibration_events(const CalibrationDecision& decision, const GraphicsSelectionAudit& audit,
                               std::string_view build_id) {
  const std::string selection_id = diagnostics::new_prefixed_id("sel");
  for (auto& data : calibration_event_data(decision, audit, selection_id))
    diagnostics::record_launcher_event("calibration", std::move(data), build_id);
}

}  // namespace norva::launcher
