/*
 * Checks how measured attempts are weighed against each other: which conditions become the
 * reference, which repeated run stands for a group, which candidate is measured next, and which
 * runs give samples, evidence and bindings. Most inputs start from the default report and pass
 * through small modifiers such as at_scale or on_battery, so a case differs from a good run by
 * what its expression shows. attempt() wraps a report into a run, while bare_attempt() makes a run
 * without one. The expectations lean on the default report being a successful hardware run with
 * confidence 0.9 and its gameplay scene first.
 */
#include "launcher/src/graphics/calibration/measured_candidates.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/calibration/report_picking.h"

namespace norva::launcher {
namespace {

using namespace test;
// Comparisons with NaN are false, so a plain "below the limit" test would let it pass as good; the
// cases using it pin that it does not.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the report by value, so the caller's copy keeps its hardware flag. Success is left as it
// was, which makes the adapter flag the one reason for such a run to be ignored.
Report software(Report r) {
  r.hardwareAdapter = false;
  return r;
}

TEST(ReferenceConditions, MostFrequentThenGreatest) {
  auto at = [](double scale) { return attempt(at_scale(report(), scale)); };
  // Tie between 1.0 and 1.25: the greater scale; unsuccessful and software reports do not count.
  std::vector<Attempt> tie = {at(1.0), at(1.25), attempt(incomplete(at_scale(report(), 2.0))),
                              attempt(incomplete(at_scale(report(), 2.0))), attempt(software(at_scale(report(), 3.0))),
                              attempt(software(at_scale(report(), 3.0)))};
  // The 2.0 and 3.0 runs come twice each and would win on frequency if they counted. Without them
  // 1.0 and 1.25 have one vote each, and the greater gives 1.25 * 1000 = 1250.
  EXPECT_EQ(reference_conditions(tie)->scaleThousandths, 1250u);
  // A second run at 1.0 makes it two votes to one, so frequency is weighed before size.
  tie.push_back(at(1.0));
  EXPECT_EQ(reference_conditions(tie)->scaleThousandths, 1000u);
  // An attempt without a report has no conditions to offer, so the result is empty rather than a
  // default scale.
  EXPECT_FALSE(reference_conditions(std::vector<Attempt>{bare_attempt("dx12", "a")}));
  // Thousandths: halves away from zero; non-finite the largest count.
  EXPECT_EQ(measurement_conditions(at_scale(report(), 1.2505)).scaleThousandths, 1251u);
  // Converting NaN to an integer is undefined in C++, so it needs a fixed value of its own, one
  // that no ordinary scale reaches.
  EXPECT_EQ(measurement_conditions(at_scale(report(), kNaN)).scaleThousandths, UINT64_MAX);
}

TEST(ReferenceConditions, KeepAttemptsUnderThem) {
  auto base = attempt(report());
  auto other_scale = attempt(at_scale(report(), 2.0));
  auto failed_other = attempt(incomplete(at_scale(report(), 2.0)));
  auto software_other = attempt(software(at_scale(report(), 2.0)));
  auto none = bare_attempt("dx12", "gpu-a");

  // The base run is given twice on purpose: with one run at each scale the tie would go to 2.0 and
  // the expectations would turn round. The hardware success at 2.0 is what sets contextChanged;
  // the failure at 2.0 and the run without a report are kept, in their old order.
  auto kept = keep_attempts_under_reference_conditions({base, base, other_scale, failed_other, none});
  EXPECT_TRUE(kept.contextChanged);
  EXPECT_EQ(kept.kept, (std::vector<Attempt>{base, base, failed_other, none}));

  // A software success under other conditions is dropped without changing the context.
  kept = keep_attempts_under_reference_conditions({base, software_other});
  EXPECT_FALSE(kept.contextChanged);
  EXPECT_EQ(kept.kept, (std::vector<Attempt>{base}));

  // Without a reference nothing changes.
  kept = keep_attempts_under_reference_conditions({software_other, none});
  // Neither run can supply a reference, so even the software success that was dropped above now
  // stays.
  EXPECT_FALSE(kept.contextChanged);
  EXPECT_EQ(kept.kept.size(), 2u);
}

// Needs an attempt with a report and at least one scene, and reads the gameplay value only while
// that scene comes first.
double gameplay_confidence_of(const Attempt& a) { return a.report->scenes[0].confidence; }

// Each block reduces a group of repeated runs to one attempt. A result chosen among several
// windows carries the outcome "robust-window"; a run that stands alone keeps its own word, so
// comparing whole attempts also checks that no mark was added.
TEST(RobustWindowReport, Cases) {
  auto qualified = attempt(with_confidence(report(), 0.9));
  auto dirty = attempt(contaminated(with_confidence(report(), 0.6)));
  auto clean_unqualified = attempt(with_confidence(report(), 0.6));
  auto defect = attempt(device_failure(report()));

  {  // Qualified, contaminated, clean non-qualified: the contaminated one goes, the second of two is taken.
    auto rep = robust_window_report(std::vector<Attempt>{qualified, dirty, clean_unqualified});
    EXPECT_EQ(rep.outcome, "robust-window");
    EXPECT_DOUBLE_EQ(gameplay_confidence_of(rep), 0.6);
    // With the outcome word put back, the whole attempt must equal the chosen run, which shows
    // that nothing else in it was altered.
    rep.outcome = clean_unqualified.outcome;
    EXPECT_EQ(rep, clean_unqualified);
  }
  {  // Three windows: the middle one, its confidence limited to the median.
    std::vector<Attempt> group = {attempt(with_confidence(report(), 0.83)), attempt(with_confidence(report(), 0.95)),
                                  attempt(with_confidence(report(), 0.9))};
    // Sorted, the confidences are 0.83, 0.9 and 0.95, so the median is 0.9. The window in the
    // middle of the list holds 0.95, a value the result must not show.
    auto rep = robust_window_report(group);
    EXPECT_EQ(rep.outcome, "robust-window");
    EXPECT_DOUBLE_EQ(gameplay_confidence_of(rep), 0.9);
  }
  {  // The median is of capped confidences: a battery window counts 0.8.
    std::vector<Attempt> group = {attempt(with_confidence(report(), 0.83)), attempt(with_confidence(report(), 0.95)),
                                  attempt(on_battery(with_confidence(report(), 0.9)))};
    // The battery run's 0.9 counts as 0.8, so the sorted values are 0.8, 0.83 and 0.95 with median
    // 0.83. Uncapped values would have given 0.9.
    EXPECT_DOUBLE_EQ(gameplay_confidence_of(robust_window_report(group)), 0.83);
  }
  {  // A NaN confidence breaks the report contract: that run is no window, the other stands alone.
    std::vector<Attempt> group = {attempt(with_confidence(report(), kNaN)), attempt(with_confidence(report(), 0.9))};
    // Equality with the whole attempt covers the outcome too: one remaining window is not marked
    // as a robust one.
    EXPECT_EQ(robust_window_report(group), group[1]);
  }
  {  // A device-or-renderer window stands for the group, unchanged and unmarked.
    // One defect outweighs a good run on either side of it, so repeating a measurement cannot hide
    // a device failure.
    auto rep = robust_window_report(std::vector<Attempt>{qualified, defect, qualified});
    EXPECT_EQ(rep, defect);
  }
  {  // No window at all: the last attempt.
    auto last = bare_attempt("dx12", "gpu-a", 1, "exit-3");
    // The "exit-3" word tells the last attempt from the one before it, as neither has a report to
    // compare.
    EXPECT_EQ(robust_window_report(std::vector<Attempt>{bare_attempt("dx12", "gpu-a"), last}), last);
  }
  {  // A success at another scale than the last success is dropped; a failure there stays.
    auto odd_success = attempt(at_scale(with_confidence(report(), 0.99), 2.0));
    auto rep = robust_window_report(std::vector<Attempt>{odd_success, qualified});
    // The dropped run had the higher confidence, 0.99. A result of 0.9 with the plain word shows
    // that it took no part and that one window was left.
    EXPECT_EQ(rep.outcome, "confirmed");
    EXPECT_DOUBLE_EQ(gameplay_confidence_of(rep), 0.9);
    auto odd_failure = attempt(incomplete(at_scale(report(), 2.0)));
    auto complete = attempt(with_confidence(report(), 0.5));
    // The incomplete run does not displace the complete one, although the latter's confidence is
    // just 0.5.
    EXPECT_EQ(robust_window_report(std::vector<Attempt>{odd_failure, complete}), complete);
  }
  {  // Only incomplete windows: the playable ones.
    auto playable = attempt(incomplete(report()));
    auto unplayable = attempt(incomplete(slow(report())));
    EXPECT_EQ(robust_window_report(std::vector<Attempt>{unplayable, playable}), playable);
  }
}

// Tier 0 is a candidate never measured, tier 1 one without a report or measured under other
// conditions, tier 2 one whose report is incomplete or weak, and tier 3 one already measured
// cleanly and confidently. Nothing is returned after two baseline runs, after a defect, or when a
// confident measurement is over the limits.
TEST(NextMeasuredCandidate, TiersAndSkips) {
  auto candidate = calibration_candidate(kBackendDx12, "gpu-a");
  auto unsupported = report();
  unsupported.unsupportedFeatures = 2;
  auto no_integrity = report();
  no_integrity.renderPathIntegrityPassed = false;
  auto no_gameplay = report();
  // Gameplay is the first scene of the default report, so this removes exactly the scene the
  // judgement needs.
  no_gameplay.scenes.erase(no_gameplay.scenes.begin());
  struct Case {
    const char* name;
    // Two earlier runs end the search whatever was measured: the "two runs" case uses the same
    // good report that gives tier 3 after one run.
    size_t baseline_runs;
    std::optional<Report> measured;  // absent: never measured
    // When false, a present report merely says that a run took place; the attempt itself is built
    // without it.
    bool with_report;
    std::optional<int32_t> tier;  // none: skipped
  } cases[] = {
      {"never measured", 0, std::nullopt, false, 0},
      {"one run without report", 1, report(), false, 1},
      {"two runs", 2, report(), true, std::nullopt},
      {"device failure", 1, device_failure(report()), true, std::nullopt},
      {"unsupported feature", 1, unsupported, true, std::nullopt},
      {"integrity failed", 1, no_integrity, true, std::nullopt},
      {"other scale", 1, at_scale(report(), 2.0), true, 1},
      {"incomplete", 1, incomplete(report()), true, 2},
      {"no gameplay scene", 1, no_gameplay, true, 2},
      {"contaminated", 1, contaminated(report()), true, 2},
      {"confidence 0.81", 1, with_confidence(report(), 0.81), true, 2},
      {"confidence NaN", 1, with_confidence(report(), kNaN), true, 2},
      {"battery caps 0.9", 1, on_battery(report()), true, 2},
      {"clean and confident", 1, report(), true, 3},
      {"confidence 0.9 over the limits", 1, slow(report()), true, std::nullopt},
  };
  // Taken from the default report, so the case at scale 2.0 is the one meant to fall outside it.
  const auto reference = measurement_conditions(report());
  for (const auto& c : cases) {
    std::vector<Attempt> baseline(c.baseline_runs, bare_attempt("dx12", "gpu-a"));
    std::vector<Attempt> measured;
    if (c.measured) measured.push_back(c.with_report ? attempt(*c.measured) : bare_attempt("dx12", "gpu-a"));
    // This defect is present in every case and would make the candidate be skipped if runs were
    // matched by backend alone, so each expected tier also proves that the selector is compared.
    measured.push_back(attempt(device_failure(report("dx12", "gpu-b"))));  // another adapter's run
    auto out = next_measured_candidate(std::vector{candidate}, baseline, measured, reference);
    if (!c.tier) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    // Stops the test on a wrong size, because the lines below index the first element.
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].tier, *c.tier) << c.name;
    EXPECT_EQ(out[0].backend, kBackendDx12);
    EXPECT_EQ(out[0].report != nullptr, c.with_report) << c.name;
    if (out[0].report) {
      // Compares addresses, not contents: the result points into the measured list, which must
      // therefore outlive it and not be resized meanwhile.
      EXPECT_EQ(out[0].report, &*measured[0].report) << c.name;
    }
  }
  // Without reference conditions another scale is no reason for tier 1.
  auto out = next_measured_candidate(std::vector{candidate}, std::vector{bare_attempt("dx12", "gpu-a")},
                                     std::vector{attempt(at_scale(report(), 2.0))}, std::nullopt);
  ASSERT_EQ(out.size(), 1u);
  // The measured list was a temporary and is gone by this line, so the tier may be read but the
  // report pointer must not be followed.
  EXPECT_EQ(out[0].tier, 3);
}

// A second try for gameplay needs a hardware adapter, few earlier runs, no defect, and a new run
// that failed as incomplete but was playable. The first case meets all of this, and the others
// change its candidate, its history or the new run; 11 presented frames, for instance, are too
// few.
TEST(NextGameplayRecoveryCandidate, Conditions) {
  auto recoverable = incomplete(report());
  auto fresh_ok = attempt(recoverable);
  auto candidate = calibration_candidate(kBackendDx12, "gpu-a");
  struct Case {
    const char* name;
    GraphicsCalibrationCandidate candidate;
    std::vector<Attempt> baseline;
    // Edits the new run's report in place, so a case states just its departure from the
    // recoverable one.
    std::function<void(Report&)> change;
    bool yielded;
  } cases[] = {
      {"incomplete, playable", candidate, {}, [](Report&) {}, true},
      {"software adapter", calibration_candidate(kBackendDx12, "gpu-a", "discrete", false), {}, [](Report&) {}, false},
      {"cpu kind", calibration_candidate(kBackendDx12, "gpu-a", "cpu"), {}, [](Report&) {}, false},
      {"two baseline runs", candidate, {bare_attempt("dx12", "gpu-a"), bare_attempt("dx12", "gpu-a")},
       [](Report&) {}, false},
      {"earlier defect", candidate, {bare_attempt("dx12", "gpu-a"), attempt(device_failure(report()))},
       [](Report&) {}, false},
      {"earlier clean run", candidate, {attempt(report())}, [](Report&) {}, true},
      {"succeeded", candidate, {}, [](Report& r) { r.success = true, r.failureCategory.reset(); }, false},
      {"foreground changed", candidate, {}, [](Report& r) { r.environment.foregroundChanged = true; }, false},
      {"defect in the new run", candidate, {}, [](Report& r) { r.transitionFailures = 1; }, false},
      {"no clean gameplay block", candidate, {}, [](Report& r) { r.scenes[0].cleanBlocks = 0; }, false},
      {"eleven frames", candidate, {}, [](Report& r) { r.scenes[0].presentedFrames = 11; }, false},
      {"other kind reported", candidate, {}, [](Report& r) { r.adapterKind = "integrated"; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's edit from reaching the next.
    auto fresh = fresh_ok;
    c.change(*fresh.report);
    auto out = next_gameplay_recovery_candidate(std::vector{c.candidate}, c.baseline, std::vector{fresh});
    EXPECT_EQ(out.size(), c.yielded ? 1u : 0u) << c.name;
  }
}

TEST(ProvisionalSamples, MatchingNewRunsPreferredFirst) {
  auto playable = [](std::string backend, std::string selector) {
    return attempt(incomplete(report(std::move(backend), std::move(selector))));
  };
  std::vector<Attempt> eligible = {playable("vulkan", "v"), playable("dx12", "b"), playable("dx12", "a"),
                                   playable("gl", "g"), attempt(report("dx12", "q"))};
  std::vector<Attempt> fresh = {playable("vulkan", "v"), playable("dx12", "a"), playable("dx12", "b"),
                                playable("gl", "g"), attempt(report("dx12", "q"))};
  // Four of the five match: the run on "q" is complete, so it is not an incomplete playable one.
  EXPECT_EQ(collect_incomplete_playable_attempts(eligible, fresh).size(), 4u);
  EXPECT_TRUE(collect_incomplete_playable_attempts(eligible, {}).empty());

  auto keys = [](const std::vector<Attempt>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.backend + "@" + a.adapterSelector);
    return out;
  };
  // Vulkan is left out although it stands first in both lists, and "a" comes before "b" as in the
  // new runs, not as in the eligible ones.
  EXPECT_EQ(keys(collect_provisional_samples(eligible, fresh, std::nullopt)),
            (std::vector<std::string>{"dx12@a", "dx12@b"}));
  GraphicsFunctionalProfile gl{1, "b", "gl", "g", "discrete"};
  // The preferred profile takes the first place and the list stays at two, so dx12@b falls out.
  EXPECT_EQ(keys(collect_provisional_samples(eligible, fresh, gl)), (std::vector<std::string>{"gl@g", "dx12@a"}));

  // New runs of other adapter details or other conditions do not confirm.
  auto changed = fresh;
  for (auto& a : changed) a.report->adapterDetails = "vendor 1002 device 73bf";
  // The first entry gets its original adapter details back and then another scale, so it fails on
  // conditions alone while the rest fail on details alone.
  changed[0] = playable("vulkan", "v");
  changed[0].report = at_scale(*changed[0].report, 2.0);
  EXPECT_TRUE(collect_incomplete_playable_attempts(eligible, changed).empty());
}

TEST(NextProfileEvidence, Fields) {
  std::vector<Attempt> attempts = {attempt(report("dx12", "gpu-a")), attempt(at_samples(report("dx12", "gpu-a"), 4), 4),
                                   attempt(on_battery(report("dx12", "gpu-b"))), attempt(unqualified(report("vulkan", "v"))),
                                   bare_attempt("dx12", "gpu-c"), attempt(report("bogus", "x"))};
  auto evidence = next_profile_evidence(attempts, kBackendDx12, std::string("gpu-a"), 4, false);
  // Six attempts give four entries: the run without a report and the one with an unknown backend
  // name leave no evidence.
  ASSERT_EQ(evidence.size(), 4u);
  // The expected fingerprint is the hash of the adapter details text, equal in all four entries
  // because their reports share that text.
  const std::string fingerprint = base::fnv1a64_hex("vendor 10de device 2484");
  // The chosen dx12 adapter gets the requested count of 4 although this run was made at 1. The
  // other adapters below keep 1, and the battery run's confidence is capped at 0.8.
  EXPECT_EQ(evidence[0], (GraphicsCalibratedProfileEvidence{"dx12", "gpu-a", "discrete", 4, 0.9, fingerprint, true, true}));
  EXPECT_EQ(evidence[1], (GraphicsCalibratedProfileEvidence{"dx12", "gpu-a", "discrete", 4, 0.9, fingerprint, true, false}));
  EXPECT_EQ(evidence[2], (GraphicsCalibratedProfileEvidence{"dx12", "gpu-b", "discrete", 1, 0.8, fingerprint, true, true}));
  EXPECT_EQ(evidence[3], (GraphicsCalibratedProfileEvidence{"vulkan", "v", "discrete", 1, 0.5, fingerprint, false, false}));

  auto changed = next_profile_evidence(attempts, kBackendDx12, std::nullopt, 4, true);
  // With no selector and the last argument true, the same first run carries a count of 1,
  // confidence 0.0 and both flags off.
  EXPECT_EQ(changed[0], (GraphicsCalibratedProfileEvidence{"dx12", "gpu-a", "discrete", 1, 0.0, fingerprint, false, false}));
}

TEST(NextQualifiedAdapterBinding, NeedsEvidenceRunAndBinding) {
  auto with_binding = [](std::string selector) {
    auto c = calibration_candidate(kBackendNativeD3d11, std::move(selector));
    c.adapter.deviceBinding = DeviceBinding{"PCI\\VEN_10DE", "31.0.15.3623", "GA104"};
    return c;
  };
  const std::string a = "dxgi-luid-0000000000001234", b = "dxgi-luid-0000000000005678", c = "dxgi-luid-00000000000009ab";
  std::vector<GraphicsCalibrationCandidate> candidates = {with_binding(a), with_binding(b), with_binding(c),
                                                          calibration_candidate(kBackendNativeD3d11, a)};
  // Fixes everything but the selector and the last flag, so entries differ only in what the test
  // is about.
  auto evidence_of = [](const std::string& selector, bool eligible) {
    return GraphicsCalibratedProfileEvidence{"native-d3d11", selector, "discrete", 1, 0.9, "0000000000000000", true,
                                             eligible};
  };
  std::vector<GraphicsCalibratedProfileEvidence> evidence = {evidence_of(a, true), evidence_of(b, false),
                                                             evidence_of(c, true)};
  std::vector<Attempt> baseline = {attempt(report("native-d3d11", a)), attempt(report("native-d3d11", b)),
                                   attempt(unqualified(report("native-d3d11", c)))};
  // The fourth candidate shares its selector with the first. Getting one binding shows that the
  // candidate without a device binding adds neither an entry nor a duplicate.
  auto bindings = next_qualified_adapter_binding(candidates, evidence, baseline);
  ASSERT_EQ(bindings.size(), 1u);  // b lacks 1x eligibility, c a qualified run, the last a device binding
  EXPECT_EQ(bindings[0].adapterSelector, a);
  EXPECT_EQ(bindings[0].backend, "native-d3d11");
  EXPECT_EQ(collect_adapter_bindings(candidates, evidence, baseline), bindings);
}

}  // namespace
}  // namespace norva::launcher
