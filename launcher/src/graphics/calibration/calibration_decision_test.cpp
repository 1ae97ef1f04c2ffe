/*
 * Runs the decision from measurements to outcome on small hand-built worlds. A DecisionWorld
 * collects attempts, candidates, history and flags; choose() makes the choice and outcome() turns
 * it into a decision, so each test fills the world, calls the two in that order and checks the
 * results. One table covers the outcome states, and the other tests cover the precedence between
 * routes, changed conditions, cancellation and the antialiasing runs.
 */
#include "launcher/src/graphics/calibration/calibration_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"

namespace norva::launcher {
namespace {

using namespace test;

// A fixed clock keeps the age of history entries the same on every run.
constexpr uint64_t kNow = kDecisionNowUnixMs;

GraphicsFunctionalProfile functional(std::string backend, std::string selector) {
  return {1, "build-0", std::move(backend), std::move(selector), "discrete"};
}

// Copies the adapter's identity from the report, including the hash of its details, so the entry
// describes the same adapter that the report measured. It is dated one second before kNow.
GraphicsCalibrationHistoryEntry history_of(const Report& r, double confidence = 0.85) {
  return {r.backend, r.adapterSelector, r.adapterKind, base::fnv1a64_hex(r.adapterDetails), 2, confidence, "build-0",
          3,         kNow - 1000};
}

// A run of this calibration on the same adapter ended incomplete with a
// playable gameplay scene.
Report playable_incomplete(Report r) {
  r = incomplete(std::move(r));
  // Set after incomplete(), so nothing that call does to the report can override it.
  gameplay_of(r).confidence = 0.5;
  return r;
}

using World = DecisionWorld;

bool has_code(const CalibrationDecision& d, std::string_view code) {
  return std::ranges::find(d.codes, code) != d.codes.end();
}

// Every row of the outcome table, first matching case wins.
TEST(CalibrationOutcome, EveryRowOfTheTable) {
  const Report good = report("vulkan", "gpu-a");
  // Sound but not proven: not qualified, its evidence limited.
  const Report disturbed = with_confidence(contaminated(report("vulkan", "gpu-a")), 0.5);
  struct Row {
    const char* name;
    std::function<void(World&)> build;
    std::string state;
    double confidence;
    // A predicate rather than a full profile, so a row checks only the fields that matter to it.
    std::function<bool(const GraphicsBootProfile&)> profile;
  };
  auto hardware = [](GraphicsBackend b, std::string sel, uint32_t aa = 1) {
    // Captures by value, because the returned lambda outlives the parameters.
    return [=](const GraphicsBootProfile& p) {
      return !p.software && p.backend == b && p.adapterSelector == sel && p.aaSamples == aa;
    };
  };
  auto software = [](GraphicsBackend b) {
    return [=](const GraphicsBootProfile& p) { return p.software && p.backend == b; };
  };
  // Three things are needed: a functional profile, a candidate for it and an attempt without a
  // report. The good vulkan report shows that even a qualified rival does not win while the route
  // awaits revalidation.
  auto revalidation = [&](World& w) {
    // The route that booted before was discovered but measured nothing usable.
    w.functional = functional("dx12", "gpu-f");
    w.candidates.push_back(calibration_candidate(kBackendDx12, "gpu-f"));
    w.baseline.push_back(bare_attempt("dx12", "gpu-f"));
    w.measure(good);
  };
  // The report is inconclusive and the history names the same adapter, so the history profile wins
  // with its own 0.85 rather than the report's 0.5.
  auto retained = [&](World& w) {
    w.measure(disturbed);
    w.history = history_of(disturbed);
  };
  // With no history and no usable best, the incomplete but playable run is taken as a sample and
  // gives no confidence.
  auto provisional = [&](World& w) {
    Report r = playable_incomplete(report("vulkan", "gpu-a"));
    w.measure(r, "exit-1");
  };
  // Nothing is measured, so profile and confidence can only come from history; 0.77 differs from
  // the 0.85 default to show that the entry's own value is used.
  auto deferred_history = [&](World& w) {
    w.candidates.push_back(calibration_candidate(kBackendVulkan, "gpu-a"));
    w.history = history_of(good, 0.77);
    w.interrupted = true;
  };
  // The rows follow the branches of calibration_outcome, several of them with an interrupted twin.
  // Interruption turns the state into "deferred" except for the provisional row, and leaves the
  // confidence as it was.
  std::vector<Row> rows = {
      {"revalidation", revalidation, "inconclusive", 0, hardware(kBackendDx12, "gpu-f")},
      {"revalidation interrupted", [&](World& w) { revalidation(w), w.interrupted = true; }, "deferred", 0,
       hardware(kBackendDx12, "gpu-f")},
      {"retained", retained, "retained-previous", 0.85, hardware(kBackendVulkan, "gpu-a")},
      {"retained interrupted", [&](World& w) { retained(w), w.interrupted = true; }, "deferred", 0.85,
       hardware(kBackendVulkan, "gpu-a")},
      {"provisional", provisional, "inconclusive", 0, hardware(kBackendVulkan, "gpu-a")},
      {"provisional interrupted", [&](World& w) { provisional(w), w.interrupted = true; }, "inconclusive", 0,
       hardware(kBackendVulkan, "gpu-a")},
      {"measured", [&](World& w) { w.measure(good); }, "measured", 0.9, hardware(kBackendVulkan, "gpu-a")},
      {"measured interrupted", [&](World& w) { w.measure(good), w.interrupted = true; }, "deferred", 0.9,
       hardware(kBackendVulkan, "gpu-a")},
      {"context changed",
       [&](World& w) {
         w.measure(good);
         // The second scale changes the context, so the state is inconclusive and the confidence 0
         // even though the reports themselves are good.
         w.measure(at_scale(report("dx12", "gpu-b"), 2.0));  // ties go to the greater conditions
       },
       "inconclusive", 0, hardware(kBackendDx12, "gpu-b")},
      {"eligible, not qualified", [&](World& w) { w.measure(unqualified(report("vulkan", "gpu-a"))); }, "inconclusive",
       0.5, hardware(kBackendVulkan, "gpu-a")},
      {"nothing, interrupted, history", deferred_history, "deferred", 0.77, hardware(kBackendVulkan, "gpu-a")},
      {"nothing, interrupted, no history", [](World& w) { w.interrupted = true; }, "deferred", 0,
       software(kBackendNativeDirect2d)},
      {"nothing", [](World&) {}, "software-fallback", 0, software(kBackendNativeDirect2d)},
      {"nothing, without the native package",
       [](World& w) {
         // The slow gl report is not eligible, so nothing is selected, and without the native
         // package the software profile uses dx12 instead of Direct2D.
         w.native = false;
         w.measure(slow(report("gl", "gpu-c")));
       },
       "software-fallback", 0, software(kBackendDx12)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a new world, so no flag or attempt carries over.
    World w;
    row.build(w);
    auto choice = w.choose();
    auto d = w.outcome(choice);
    EXPECT_EQ(d.state, row.state);
    EXPECT_DOUBLE_EQ(d.confidence, row.confidence);
    EXPECT_TRUE(row.profile(d.chosen));
    EXPECT_EQ(d.interrupted, w.interrupted);
  }
}

TEST(CalibrationDecision, PreferredEngine) {
  World w;
  w.measure(fast(report("dx12", "gpu-a")));  // the better report
  w.measure(report("gl", "gpu-c"));
  // gl has the weaker report here, so only the preference can explain its selection.
  w.preferred = 5;  // gl
  auto c = w.choose();
  EXPECT_EQ(c.mode, kModeManual);
  ASSERT_TRUE(c.selected);
  EXPECT_EQ(c.selected->backend, "gl");
  EXPECT_FALSE(c.markFunctional);
  // The automatic rules would have taken dx12: that is what is saved.
  auto d = w.outcome(c);
  auto saved = automatic_profile_to_save(c, d, w.aa);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->backend, kBackendDx12);

  // Without a qualified report of the preferred engine the automatic rules decide.
  w.preferred = 2;  // native-d3d11, not measured
  c = w.choose();
  EXPECT_EQ(c.mode, kModeAutomatic);
  EXPECT_EQ(c.selected->backend, "dx12");
  // In automatic mode the saved profile is simply the chosen one.
  EXPECT_EQ(w.outcome(c).chosen, *automatic_profile_to_save(c, w.outcome(c), w.aa));
}

TEST(CalibrationDecision, FunctionalRoute) {
  // Kept: the functional route's report is qualified but not clearly beaten.
  World w;
  // Neither report is sped up, so dx12 has no clear lead and the functional route keeps its place.
  w.measure(report("dx12", "gpu-a"));
  w.measure(report("vulkan", "gpu-f"));
  w.functional = functional("vulkan", "gpu-f");
  auto c = w.choose();
  EXPECT_EQ(c.route, "current-route");
  ASSERT_TRUE(c.selected);
  EXPECT_EQ(c.selected->backend, "vulkan");
  EXPECT_TRUE(c.markFunctional);
  auto d = w.outcome(c);
  EXPECT_TRUE(has_code(d, kCodeFunctionalRoute));
  EXPECT_FALSE(has_code(d, kCodeRevalidationRoute));

  // Displaced: the best clearly outperforms it under the same conditions.
  World v;
  // fast() gives dx12 the clear lead that displacement requires; everything else matches the first
  // half.
  v.measure(fast(report("dx12", "gpu-a")));
  v.measure(report("vulkan", "gpu-f"));
  v.functional = functional("vulkan", "gpu-f");
  c = v.choose();
  // Displacement empties functionalAttempt, and the mark and the diagnostic code go with it.
  EXPECT_FALSE(c.functionalAttempt);
  EXPECT_EQ(c.selected->backend, "dx12");
  EXPECT_FALSE(c.markFunctional);
  EXPECT_FALSE(has_code(v.outcome(c), kCodeFunctionalRoute));
}

TEST(CalibrationDecision, RevalidationAddsItsCode) {
  World w;
  w.functional = functional("dx12", "gpu-f");
  w.candidates.push_back(calibration_candidate(kBackendDx12, "gpu-f"));
  // An attempt without a report makes the route "application-revalidation" instead of
  // "current-route".
  w.baseline.push_back(bare_attempt("dx12", "gpu-f"));
  w.measure(report("vulkan", "gpu-a"));
  auto c = w.choose();
  EXPECT_EQ(c.route, "application-revalidation");
  EXPECT_TRUE(c.revalidation);
  // The mark is set although there is no functional attempt. The revalidation then decides which
  // code is added: NRV-GFX-211, not 210.
  EXPECT_TRUE(c.markFunctional);
  EXPECT_FALSE(aa_ladder_applies(c));
  auto d = w.outcome(c);
  EXPECT_TRUE(has_code(d, kCodeRevalidationRoute));
  EXPECT_FALSE(has_code(d, kCodeFunctionalRoute));

  // A preferred engine that is qualified drops the revalidation.
  w.preferred = 4;  // vulkan
  c = w.choose();
  EXPECT_FALSE(c.revalidation);
  EXPECT_EQ(c.mode, kModeManual);
}

TEST(CalibrationDecision, TwoResolutionsMakeItInconclusiveWithoutLadder) {
  World w;
  w.measure(report("dx12", "gpu-a"));
  // Same backend and adapter as the first report, so only the resolution differs.
  Report other = report("dx12", "gpu-a");
  other.targetWidth = 2560;
  other.targetHeight = 1440;
  w.baseline.push_back(attempt(other));
  auto c = w.choose();
  EXPECT_TRUE(c.contextChanged);
  EXPECT_FALSE(aa_ladder_applies(c));
  auto d = w.outcome(c);
  EXPECT_EQ(d.state, "inconclusive");
  // The dx12 report alone would be measured with confidence; the mixed resolutions take that away.
  EXPECT_EQ(d.confidence, 0);
}

TEST(CalibrationDecision, CancelledCalibrationTakesNoProvisionalSample) {
  World w;
  Report r = playable_incomplete(report("vulkan", "gpu-a"));
  w.measure(r, "exit-1");
  // Shows that the same world does give a provisional sample until it is cancelled, so the flag
  // alone makes the difference below.
  EXPECT_TRUE(w.choose().provisional);
  w.cancelled = true;
  auto c = w.choose();
  EXPECT_FALSE(c.provisional);
  EXPECT_FALSE(c.selected);
  // With nothing selected and no history, a cancelled run ends deferred rather than in the
  // software fallback.
  EXPECT_EQ(w.outcome(c).state, "deferred");
}

// Each case asks about both counts, so it also shows that runs of one count do not satisfy the
// other.
TEST(CalibrationDecision, AaCountAlreadyMeasured) {
  Report base = report("dx12", "gpu-a");
  Attempt selected = attempt(base);
  auto aa_of = [&](uint32_t n, std::optional<Report> r, std::string outcome = "confirmed") {
    Attempt a = bare_attempt("dx12", "gpu-a", n, std::move(outcome));
    a.report = std::move(r);
    return a;
  };
  struct Case {
    const char* name;
    std::vector<Attempt> aa;
    bool skip2, skip4;
  };
  // One failed 2x run leaves room for another try; two make the count settled whatever their
  // outcome. A single run settles it only with a report under the 1x run's conditions, so the run
  // at scale 2.0 does not count, and neither does the one on gpu-b.
  std::vector<Case> cases = {
      {"nothing yet", {}, false, false},
      {"one failed 2x", {aa_of(2, std::nullopt, "interrupted")}, false, false},
      {"two failed 2x", {aa_of(2, std::nullopt, "interrupted"), aa_of(2, std::nullopt, "timeout")}, true, false},
      {"a 2x under the same conditions", {aa_of(2, at_samples(base, 2))}, true, false},
      {"a 2x at another scale", {aa_of(2, at_samples(at_scale(base, 2.0), 2))}, false, false},
      {"a 4x of another adapter",
       {{"dx12", "gpu-b", "discrete", 4, "confirmed", at_samples(report("dx12", "gpu-b"), 4)}},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aa_count_already_measured(c.aa, selected, 2), c.skip2);
    EXPECT_EQ(aa_count_already_measured(c.aa, selected, 4), c.skip4);
  }
}

// The ladder's runs are kept apart from the baseline in w.aa, so the choice is made from the 1x
// report and only the outcome sees them.
TEST(CalibrationDecision, AntialiasingRaisesTheChosenSamples) {
  World w;
  Report base = fast(report("dx12", "gpu-a"));
  w.measure(base);
  auto c = w.choose();
  ASSERT_TRUE(aa_ladder_applies(c));
  // Both counts have a usable report, and the higher one, 4, ends up in the chosen profile.
  w.aa = {attempt(at_samples(base, 2), 2), attempt(at_samples(base, 4), 4)};
  EXPECT_EQ(w.outcome(c).chosen.aaSamples, 4u);
}

}  // namespace
}  // namespace norva::launcher
