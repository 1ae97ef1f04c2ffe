/*
 * Checks the picking functions mostly by starting from a report that passes and changing one
 * thing, so that a failing expectation points at a single rule. Larger sets of variations sit in
 * tables whose case name is printed on failure. The report builders come from the shared test
 * support; called without arguments they give a run of dx12 on "gpu-a", which the expected
 * candidates and selectors below rely on.
 */
#include "launcher/src/graphics/calibration/report_picking.h"

#include <gtest/gtest.h>

#include <functional>

#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {
namespace {

using namespace test;

// Results are compared by address, because good and other have equal contents and comparing values
// could not tell which of them was picked.
TEST(PickBetterReport, QualificationThenRankingThenFirst) {
  auto good = attempt(report());
  auto other = attempt(report());
  auto worse = good;
  // The p99 is raised together with the p95 so that it stays the larger of the two.
  worse.report->scenes[0].p95FrameMs = 30, worse.report->scenes[0].p99FrameMs = 35;
  auto unqualified_run = attempt(unqualified(report()));

  EXPECT_EQ(pick_better_report(good, other).better, &good);  // equal in every way: the first stays
  // The pair is tried in both orders, so a function that simply kept its first argument would fail
  // here.
  EXPECT_EQ(pick_better_report(worse, good).better, &good);
  EXPECT_EQ(pick_better_report(good, worse).better, &good);
  EXPECT_EQ(pick_better_report(unqualified_run, good).better, &good);
  EXPECT_EQ(pick_better_report(good, unqualified_run).better, &good);

  // Neither qualified: none, the pair's context still computed.
  auto a = unqualified_run, b = unqualified_run;
  // A capability is shared when both reports have it. It is switched on in both here and off in
  // one of them further down, which must clear the flag.
  a.report->measurementCapabilities.processMemory = true;
  b.report->measurementCapabilities.processMemory = true;
  auto none = pick_better_report(a, b);
  EXPECT_EQ(none.better, nullptr);
  EXPECT_TRUE(none.context.sharedProcessMemory);
  EXPECT_EQ(none.context.reference, nullptr);
  b.report->measurementCapabilities.processMemory = false;
  EXPECT_FALSE(pick_better_report(a, b).context.sharedProcessMemory);

  // Equal reports break on the backend text, then the selector, a proper prefix first.
  auto longer = attempt(report("dx12", "gpu-ab"));
  auto shorter = attempt(report("dx12", "gpu-a"));
  // The expected winner is passed second; were the selectors not compared, the tie would fall to
  // the first argument and the test would fail.
  EXPECT_EQ(pick_better_report(longer, shorter).better, &shorter);
}

// The base case is a fast 2x run against a fast 1x reference on the same adapter. Each row alters
// the attempt or the budget and states whether it still passes.
TEST(AaAttemptIsAcceptable, EachConditionFailsAlone) {
  const auto reference = attempt(fast(report()));
  const auto good = attempt(at_samples(fast(report()), 2), 2);
  struct Case {
    const char* name;
    std::function<void(Attempt&)> change;
    double budget;
    bool accepted;
  } cases[] = {
      {"all holds", [](Attempt&) {}, 1000.0 / 60, true},
      {"no report", [](Attempt& a) { a.report.reset(); }, 1000.0 / 60, false},
      {"other selector", [](Attempt& a) { a.adapterSelector = "gpu-b"; }, 1000.0 / 60, false},
      {"other backend", [](Attempt& a) { a.backend = "vulkan"; }, 1000.0 / 60, false},
      {"sample count differs", [](Attempt& a) { a.sampleCount = 4; }, 1000.0 / 60, false},
      {"kind differs", [](Attempt& a) { a.adapterKind = "integrated"; }, 1000.0 / 60, false},
      {"other scale", [](Attempt& a) { a.report->scaleFactor = 1.5; }, 1000.0 / 60, false},
      {"one clean block: not qualified", [](Attempt& a) { a.report->scenes[0].cleanBlocks = 1; }, 1000.0 / 60, false},
      {"p95 12.6",
       [](Attempt& a) {
         // Just above the fixed limit of 12.5 ms, which applies whatever the frame budget is.
         a.report->scenes[0].p95FrameMs = 12.6;
       },
       1000.0 / 60, false},
      {"average 10.5",
       [](Attempt& a) { a.report->scenes[0].averageFrameMs = 10.5, a.report->scenes[0].averagePresentIntervalMs = 10.5; },
       1000.0 / 60, false},
      {"worst p95 13.3 at 60 Hz", [](Attempt& a) { a.report->scenes[0].p95PresentIntervalMs = 13.3; }, 1000.0 / 60,
       true},
      {"worst p95 13.4 at 60 Hz", [](Attempt& a) { a.report->scenes[0].p95PresentIntervalMs = 13.4; }, 1000.0 / 60,
       false},
      {"worst p95 13.4 on the fixed budget", [](Attempt& a) { a.report->scenes[0].p95PresentIntervalMs = 13.4; },
       16.666666666666668, false},
      {"a deadline miss", [](Attempt& a) { a.report->scenes[0].deadlineMisses = 1; }, 1000.0 / 60, false},
      {"less confident than the reference", [](Attempt& a) { a.report->scenes[0].confidence = 0.81; }, 1000.0 / 60,
       false},
  };
  for (const auto& c : cases) {
    auto aa = good;
    // Set before the case's own change: the rows that move the p95 present interval to 13.3 or
    // 13.4 then still lie below the p99 and the maximum of 14, and the interval figures stay in
    // order.
    aa.report->scenes[0].p99PresentIntervalMs = 14, aa.report->scenes[0].maxPresentIntervalMs = 14;
    c.change(aa);
    auto [ok, samples] = aa_attempt_is_acceptable(kBackendDx12, "gpu-a", reference, c.budget, aa);
    EXPECT_EQ(ok, c.accepted) << c.name;
    // Compared with the changed attempt, not with the base: the row that sets 4 samples is refused
    // and must still report 4.
    EXPECT_EQ(samples, aa.sampleCount) << c.name;
  }
  // The confidence bar is the reference's, but never above 0.82.
  auto confident_ref = reference;
  // With the reference at 0.99 the bar is min(0.99, 0.82) = 0.82, so 0.83 passes although it is
  // well below the reference. The row with 0.81 above shows the other side.
  confident_ref.report->scenes[0].confidence = 0.99;
  auto aa = good;
  aa.report->scenes[0].confidence = 0.83;
  EXPECT_TRUE(aa_attempt_is_acceptable(kBackendDx12, "gpu-a", confident_ref, 1000.0 / 60, aa).first);
}

// The rows follow the order in which the route is decided: profile, package, adapter, then
// attempts. Several rows carry a good attempt that must not matter, because an earlier check has
// already settled the answer.
TEST(FunctionalRoute, EachRouteWord) {
  GraphicsFunctionalProfile p{1, "build-7", "dx12", "gpu-a", "discrete"};
  const std::vector<GraphicsCalibrationCandidate> found = {calibration_candidate(kBackendDx12, "gpu-a")};
  // Same backend but another selector, so the profile's adapter counts as not discovered.
  const std::vector<GraphicsCalibrationCandidate> other = {calibration_candidate(kBackendDx12, "gpu-b")};
  auto discovery = [](std::string outcome) {
    // The vulkan record is always present with a missing package; it must not affect a dx12
    // profile, since the record of the profile's own backend is the one consulted.
    return std::vector<GraphicsAdapterDiscoveryRecord>{{"vulkan", "package-unavailable", std::nullopt, 0, 0},
                                                       {"dx12", std::move(outcome), std::nullopt, 1, 1}};
  };
  auto unsupported = report();
  unsupported.unsupportedFeatures = 1;
  auto no_integrity = report();
  no_integrity.renderPathIntegrityPassed = false;
  // The two slow reports differ in contamination alone: the clean one rejects the route for
  // performance, the other gives no verdict and ends in revalidation.
  auto slow_clean = slow(report());
  auto slow_unclean = contaminated(slow(report()));
  struct Case {
    const char* name;
    bool has_profile;
    std::vector<GraphicsCalibrationCandidate> candidates;
    std::string outcome;
    std::vector<Attempt> attempts;
    std::string_view route;
  } cases[] = {
      {"no profile", false, found, "available", {attempt(report())}, kRouteNone},
      {"package missing", true, found, "package-unavailable", {attempt(report())}, kRoutePackageUnavailable},
      {"adapter gone", true, other, "available", {attempt(report())}, kRouteAdapterAbsent},
      {"adapter gone, no hardware", true, other, "no-hardware-adapter", {}, kRouteAdapterAbsent},
      {"adapter gone but deferred: attempts decide", true, other, "deferred", {attempt(report())}, kRouteCurrent},
      {"device failure", true, found, "available", {attempt(device_failure(report()))}, kRouteRejected},
      {"unsupported feature", true, found, "available", {attempt(unsupported)}, kRouteRejected},
      {"integrity failed", true, found, "available", {attempt(no_integrity)}, kRouteRejected},
      {"clean but slow", true, found, "available", {attempt(slow_clean)}, kRoutePerformanceRejected},
      {"slow, contaminated: passed over", true, found, "available", {attempt(slow_unclean)},
       kRouteApplicationRevalidation},
      {"incomplete passed over, then rejected", true, found, "available",
       {attempt(incomplete(report())), attempt(device_failure(report()))}, kRouteRejected},
      {"2x attempts are not the route", true, found, "available", {attempt(at_samples(slow_clean, 2), 2)},
       kRouteApplicationRevalidation},
      {"eligible", true, found, "available", {attempt(report())}, kRouteCurrent},
      {"no attempts", true, found, "available", {}, kRouteApplicationRevalidation},
  };
  for (const auto& c : cases) {
    std::optional<GraphicsFunctionalProfile> profile;
    if (c.has_profile) profile = p;
    // The discovery list is a temporary that lives until the end of this statement; the returned
    // view refers to a route constant and not to that list.
    EXPECT_EQ(functional_route(profile, c.candidates, discovery(c.outcome), c.attempts), c.route) << c.name;
  }
}

TEST(GroupAttemptsByMeasurement, KeyOrder) {
  // The input is deliberately out of key order and has five different keys, so nothing merges and
  // the output order comes from the grouping alone. The two runs of dx12 on "a" stay apart because
  // of their sample counts.
  std::vector<Attempt> attempts = {
      attempt(at_samples(report("dx12", "a"), 2), 2), attempt(report("dx12", "a")),
      attempt(report("dx12", "ab")),  attempt(report("dx11", "z")),
      bare_attempt("gl", "a"),
  };
  auto groups = measurement_groups(attempts);
  ASSERT_EQ(groups.size(), 5u);
  auto reps = group_attempts_by_measurement(attempts);
  std::vector<std::tuple<std::string, std::string, uint32_t>> keys;
  for (const auto& r : reps) keys.emplace_back(r.backend, r.adapterSelector, r.sampleCount);
  // The selector weighs more than the sample count: "a" at 2x comes before "ab" at 1x.
  EXPECT_EQ(keys, (std::vector<std::tuple<std::string, std::string, uint32_t>>{
                      {"dx11", "z", 1}, {"dx12", "a", 1}, {"dx12", "a", 2}, {"dx12", "ab", 1}, {"gl", "a", 1}}));
  // The gl attempt is last in the input and also sorts last, so both ends name the same attempt.
  EXPECT_EQ(reps.back(), attempts.back());  // no window: the attempt itself
}

// Each mismatch changes one part of a matching pair: kind, backend or selector. The selectors
// "gpu-ab" and "gpu-" differ from "gpu-a" by one character at the end, which rules out prefix
// matching in either direction.
TEST(AttemptMatching, CandidateAndBackendSelector) {
  auto a = attempt(report());
  EXPECT_TRUE(candidate_matches_attempt(a, calibration_candidate(kBackendDx12, "gpu-a")));
  EXPECT_FALSE(candidate_matches_attempt(a, calibration_candidate(kBackendDx12, "gpu-a", "integrated")));
  EXPECT_FALSE(candidate_matches_attempt(a, calibration_candidate(kBackendVulkan, "gpu-a")));
  EXPECT_FALSE(candidate_matches_attempt(a, calibration_candidate(kBackendDx12, "gpu-ab")));
  // Compares the whole attempt, so the match must hand back the record unchanged.
  EXPECT_EQ(attempt_matches_backend_selector(a, kBackendDx12, "gpu-a"), a);
  EXPECT_FALSE(attempt_matches_backend_selector(a, kBackendDx12, std::nullopt));
  EXPECT_FALSE(attempt_matches_backend_selector(a, kBackendDx12, "gpu-"));
  EXPECT_FALSE(attempt_matches_backend_selector(a, kBackendGl, "gpu-a"));
  EXPECT_FALSE(attempt_matches_backend_selector(std::nullopt, kBackendDx12, "gpu-a"));
}

}  // namespace
}  // namespace norva::launcher
