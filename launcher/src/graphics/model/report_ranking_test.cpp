/*
 * Tests how measured values are rounded, how reports are compared and ranked, and how the sorting
 * functions order candidates, attempts and plain keys. Most tests start from identical qualified
 * reports and change one metric, so that an expected order can be traced to a single key. Exact
 * ties matter as much as wins here: they prove that a difference was ignored, or that a sort kept
 * the input order. Helpers build attempts and candidates with just the fields that the sorts and
 * picks read.
 */
#include "launcher/src/graphics/model/report_ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/model/report_comparisons.h"
#include "launcher/src/graphics/model/report_test_support.h"

namespace norva::launcher {
namespace {

using test::qualified_report;
// Read from the first argument's side: kLess means that it is the better report.
constexpr auto kLess = std::strong_ordering::less, kEqual = std::strong_ordering::equal,
               kGreater = std::strong_ordering::greater;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Halves round up: 0.125 / 0.25 is 0.5 and gives 1, and 0.375 / 0.25 is 1.5 and gives 2. Negative
// zero counts as 0, but -0.01 lands in the last bucket together with NaN, both infinities and
// quotients too large for 64 bits. The last row is the largest double under 2^64, which still
// converts exactly.
TEST(MetricBucket, Examples) {
  struct Case {
    double x, step;
    uint64_t bucket;
  } cases[] = {
      {1.2496, 0.001, 1250},
      {1.2504, 0.001, 1250},
      {1.2505, 0.001, 1251},
      {1.25, 0.001, 1250},
      {10.01, 0.05, 200},
      {10.02, 0.05, 200},
      {10.04, 0.05, 201},
      {10.025, 0.05, 201},
      {0.125, 0.25, 1},
      {0.375, 0.25, 2},
      {-0.0, 0.05, 0},
      {0.0, 0.001, 0},
      {kNaN, 0.05, kLastBucket},
      {kInf, 0.05, kLastBucket},
      {-kInf, 0.05, kLastBucket},
      {-0.01, 0.05, kLastBucket},
      {1e300, 0.001, kLastBucket},
      {18446744073709549568.0, 1.0, 18446744073709549568u},
  };
  for (const auto& c : cases) EXPECT_EQ(metric_bucket(c.x, c.step), c.bucket) << c.x << " / " << c.step;
}

TEST(ReportComparisons, Tolerances) {
  // The allowance is the larger of 10 % and the given floor: 16 gains 1.6, while 2 gains the floor
  // of 0.25 because 10 % would be just 0.2.
  EXPECT_DOUBLE_EQ(tolerance_of(16.0, 0.25), 17.6);
  EXPECT_DOUBLE_EQ(tolerance_of(2.0, 0.25), 2.25);
  EXPECT_DOUBLE_EQ(tolerance_of(8.0, 1.0), 9.0);
  // NaN loses to a number on either side, so the order of the arguments does not matter.
  EXPECT_EQ(pair_maximum(kNaN, 3.0), 3.0);
  EXPECT_EQ(pair_maximum(3.0, kNaN), 3.0);

  auto ref = qualified_report();
  auto r = ref;
  r.scenes[1].averagePresentIntervalMs = 16.6 * 1.1;  // hubUi within 10 %
  EXPECT_TRUE(report_within_tolerance(r, ref, false));
  // Just past the allowance, which ends at 16.6 * 1.1 = 18.26.
  r.scenes[1].averagePresentIntervalMs = 18.3;
  EXPECT_FALSE(report_within_tolerance(r, ref, false));
  r = ref;
  r.scenes[0].averagePresentIntervalMs = 30;  // the gameplay average is never held against it
  EXPECT_TRUE(report_within_tolerance(r, ref, false));
  r = ref;
  r.scenes.pop_back();
  EXPECT_FALSE(report_within_tolerance(r, ref, false));  // the reference's scene is missing
  EXPECT_TRUE(report_within_tolerance(ref, r, false));   // an extra scene is not examined
  r = ref;
  // With the input flag set, a reference lacking these figures cannot be matched; the copy that
  // carries them can.
  r.inputToPresentP95Ms = 5, r.inputToPresentP99Ms = 6;
  auto with_input = r;
  EXPECT_FALSE(report_within_tolerance(r, ref, true));
  EXPECT_TRUE(report_within_tolerance(r, with_input, true));
  // The two scale factors lie on either side of a 0.001 bucket edge, 1251 here and 1250 for 1.2504
  // below.
  r.scaleFactor = 1.2505;
  EXPECT_FALSE(report_within_tolerance(r, with_input, false));
  r.scaleFactor = 1.2504;
  EXPECT_TRUE(report_within_tolerance(r, with_input, false));
}

TEST(ReportComparisons, FasterAndClearlyBetter) {
  auto ref = qualified_report();
  auto r = ref;
  // 16.6 / 1.05 is about 15.81 ms, and sitting on the bound is not enough. The 15.0 ms below is
  // about 1.107 times as fast and passes.
  r.scenes[0].averagePresentIntervalMs = 16.6 / 1.05;  // exactly 1.05 times: not faster
  EXPECT_FALSE(report_has_more_fps_than(ref, false, r));
  r.scenes[0].averagePresentIntervalMs = 15.0;
  EXPECT_TRUE(report_has_more_fps_than(ref, false, r));
  EXPECT_TRUE(clearly_outperforms(r, ref));
  // An interval of 0 would mean endless speed; it must not count as faster.
  r.scenes[0].averagePresentIntervalMs = 0;
  EXPECT_FALSE(report_has_more_fps_than(ref, false, r));
  EXPECT_FALSE(clearly_outperforms(r, ref));
  // Through p95 and p99: 20/30 against 16/24 beats max(15 %, 0.1).
  auto slow_ref = ref;
  // Gives the reference 24 and 36 ms, against 20 and 30 ms for the report below. Both gains, 4 and
  // 6 ms, are a sixth of the reference and so above 15 %. Frame times and present intervals are
  // set alike, so neither hides the other.
  slow_ref.scenes[0].p95FrameMs = 24, slow_ref.scenes[0].p95PresentIntervalMs = 24;
  slow_ref.scenes[0].p99FrameMs = 36, slow_ref.scenes[0].p99PresentIntervalMs = 36;
  // Resets the zero interval from above. The averages are now equal, so the win has to come from
  // p95 and p99.
  r = ref;
  r.scenes[0].p95FrameMs = 20, r.scenes[0].p95PresentIntervalMs = 20;
  r.scenes[0].p99FrameMs = 30, r.scenes[0].p99PresentIntervalMs = 30;
  EXPECT_TRUE(clearly_outperforms(r, slow_ref));
  EXPECT_FALSE(clearly_outperforms(r, ref));
  // A reference without a gameplay scene is never beaten through p95 and p99.
  auto no_gameplay = slow_ref;
  // Renamed on both sides, so the figures that just won are still there and only the gameplay
  // scene is gone.
  no_gameplay.scenes[0].name = "hubUi";
  r.scenes[0].name = "hubUi";
  EXPECT_FALSE(clearly_outperforms(r, no_gameplay));
}

// The first row lies just under 30 Hz and takes the fallback values, as does 0. Three frames last
// 100 ms at 30 Hz and exactly 50 ms at 60 Hz; at 144 Hz they last about 20.8 ms, so the floor of
// 50 applies.
TEST(ReportRanking, StallLimits) {
  struct Case {
    uint32_t refresh;
    double limit, budget;
  } cases[] = {{29970, 50.0, 16.666666666666668},
               {30000, 100.0, 1000000.0 / 30000},
               {144000, 50.0, 1000000.0 / 144000},
               {60000, 50.0, 1000000.0 / 60000},
               {0, 50.0, 16.666666666666668}};
  for (const auto& c : cases) {
    auto r = qualified_report();
    r.refreshMilliHz = c.refresh;
    EXPECT_DOUBLE_EQ(stall_limit_ms(r), c.limit) << c.refresh;
    EXPECT_DOUBLE_EQ(frame_budget_ms(r), c.budget) << c.refresh;
  }
  // Key 3: a max pair of 60 ms stalls at 144 Hz but not at 30 Hz.
  auto a = qualified_report(), b = qualified_report();
  // Changes a scene other than gameplay, so the gameplay keys tie and the outcome rests on the
  // stall limit or the worst scene.
  a.scenes[2].maxFrameMs = 60, b.scenes[2].maxFrameMs = 40;
  a.refreshMilliHz = b.refreshMilliHz = 144000;
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kGreater);
  // The limit is now 100 ms and both reports keep it. The longest frames still differ, 60 / 0.25 =
  // 240 against 160.
  a.refreshMilliHz = b.refreshMilliHz = 30000;
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kGreater);  // worst max pair decides later
  b.scenes[2].maxFrameMs = 60;
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kEqual);
}

TEST(ReportRanking, KeysAndContext) {
  auto a = qualified_report(), b = qualified_report();
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kEqual);
  // Frame limits first, whatever follows.
  b.scenes[0].p99FrameMs = 101;
  // Worse than the other report but still under the 50 ms limit, so this report wins on the limits
  // before p95 is looked at.
  a.scenes[0].p95FrameMs = 49;
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kLess);
  // Process memory in 8 MiB units, only when shared.
  b = qualified_report();
  a.scenes[0].p95FrameMs = 20;
  // One byte short of a full 8 MiB: the shift gives 0 and ties with no memory at all. One byte
  // more gives 1 and loses.
  a.processPrivateObservedMaxBytes = 8388607, b.processPrivateObservedMaxBytes = 0;
  ReportComparisonContext memory{.sharedProcessMemory = true};
  EXPECT_EQ(compare_calibration_reports(a, b, memory, true), kEqual);
  a.processPrivateObservedMaxBytes = 8388608;
  EXPECT_EQ(compare_calibration_reports(a, b, memory, true), kGreater);
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kEqual);
  // Gameplay p99 pairs 10.01 and 10.02 tie; 10.02 and 10.04 do not.
  a = qualified_report(), b = qualified_report();
  // With the intervals at 0, the frame time alone sets the pair.
  for (auto* r : {&a, &b}) r->scenes[0].p99PresentIntervalMs = 0;
  a.scenes[0].p99FrameMs = 10.01, b.scenes[0].p99FrameMs = 10.02;
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kEqual);
  a.scenes[0].p99FrameMs = 10.04;
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kGreater);
  // Confidence tie-break on and off; battery caps at medium.
  a = qualified_report(), b = qualified_report();
  // The cap moves this report from high to medium. Nothing else differs, so the order depends on
  // whether the tie-break is on.
  b.environment.onBatteryObserved = true;
  EXPECT_EQ(compare_calibration_reports(a, b, {}, false), kEqual);
  EXPECT_EQ(compare_calibration_reports(a, b, {}, true), kLess);
  // One report with 19 gpu samples switches the gpu keys off for the set.
  a = qualified_report(), b = qualified_report();
  for (auto* r : {&a, &b}) {
    r->measurementCapabilities.gpuTimestamps = true;
    r->scenes[0].gpuSamples = 20;
    r->scenes[0].gpuP95Ms = 3, r->scenes[0].gpuP99Ms = 4, r->scenes[0].gpuMaxMs = 5;
  }
  // 4 ms against 3 ms is bucket 80 against 60, a clear loss as long as the GPU keys are in use.
  a.scenes[0].gpuP95Ms = 4;
  // Holds addresses, so the later assignments to a and b show through it. The context does not
  // follow them and has to be built again after a change.
  const GraphicsCalibrationReport* both[] = {&a, &b};
  auto ctx = comparison_context_for_reports(both);
  EXPECT_TRUE(ctx.sharedGpuTimings);
  EXPECT_EQ(compare_calibration_reports(a, b, ctx, true), kGreater);
  b.scenes[0].gpuSamples = 19;
  ctx = comparison_context_for_reports(both);
  EXPECT_FALSE(ctx.sharedGpuTimings);
  EXPECT_EQ(compare_calibration_reports(a, b, ctx, true), kEqual);
  // The reference: equal reports go to the lower backend text, then selector.
  a = qualified_report(), b = qualified_report();
  // Compared as text, "dx12" comes before "vulkan"; the position in the array plays no part.
  a.backend = "vulkan", b.backend = "dx12";
  EXPECT_EQ(comparison_context_for_reports(both).reference, &b);
  b.backend = "vulkan", a.adapterSelector = "a", b.adapterSelector = "b";
  EXPECT_EQ(comparison_context_for_reports(both).reference, &a);
  // No report clears a flag, so an empty set leaves them true, with a null reference.
  auto empty = comparison_context_for_reports({});
  EXPECT_TRUE(empty.sharedGpuTimings && empty.sharedProcessMemory && !empty.reference);
}

// Selector and kind are fixed to the values that the profile in the next test names, so such an
// attempt lies on its route unless a test changes it.
GraphicsCalibrationAttemptRecord attempt(std::string backend, std::optional<GraphicsCalibrationReport> report) {
  GraphicsCalibrationAttemptRecord a;
  a.backend = std::move(backend);
  a.adapterSelector = "dxgi-luid-0000000000001234";
  a.adapterKind = "discrete";
  a.sampleCount = 1;
  a.report = std::move(report);
  return a;
}

TEST(ReportRanking, SelectBestEligibleReport) {
  auto r = qualified_report();
  // The reports are equal, so the backend rank and the position decide. "DX12" in capitals is not
  // a known backend and drops out, and so does the attempt without a report.
  std::vector<GraphicsCalibrationAttemptRecord> attempts = {
      attempt("DX12", r),         attempt("vulkan", r), attempt("native-d3d11", std::nullopt),
      attempt("native-d3d11", r), attempt("dx12", r),   attempt("dx12", r)};
  EXPECT_EQ(select_best_eligible_report(attempts, nullptr, true), &attempts[4]);  // lower rank, then earlier
  // With dx12 excluded, native-d3d11 wins over vulkan, although vulkan comes earlier in the list.
  std::set<GraphicsBackend> excluded = {kBackendDx12};
  EXPECT_EQ(select_best_eligible_report(attempts, &excluded, true), &attempts[3]);
  auto unqualified = r;
  // A confidence of 0.5 is low, which costs the qualification, but the report still meets the
  // frame limits and so remains eligible.
  unqualified.scenes[0].confidence = 0.5;
  std::vector<GraphicsCalibrationAttemptRecord> weak = {attempt("dx12", unqualified)};
  EXPECT_EQ(select_best_eligible_report(weak, nullptr, true), nullptr);
  EXPECT_EQ(select_best_eligible_report(weak, nullptr, false), &weak[0]);
  EXPECT_EQ(select_best_eligible_report({}, nullptr, false), nullptr);

  GraphicsFunctionalProfile profile{1, "b1", "dx12", "dxgi-luid-0000000000001234", "discrete"};
  auto other_adapter = r;
  other_adapter.adapterSelector = "other";
  // The first attempt names the right adapter while its report names another, so the search has to
  // move on to the second.
  std::vector<GraphicsCalibrationAttemptRecord> route = {attempt("dx12", other_adapter), attempt("dx12", r)};
  EXPECT_EQ(find_eligible_attempt_report(profile, route), &route[1]);
  profile.backend = "DX12";
  EXPECT_EQ(find_eligible_attempt_report(profile, route), nullptr);

  profile.backend = "dx12";
  GraphicsAdapterCandidate adapter{"dxgi-luid-0000000000001234", "", "", "discrete", true, std::nullopt};
  EXPECT_TRUE(adapter_matches_functional_profile(profile, kBackendDx12, adapter));
  // Selector, kind and backend still match; losing the hardware flag is enough to refuse the
  // adapter.
  adapter.hardwareAdapter = false;
  EXPECT_FALSE(adapter_matches_functional_profile(profile, kBackendDx12, adapter));
}

// Sets the two fields that the candidate sorts below look at.
GraphicsCalibrationCandidate candidate(GraphicsBackend backend, std::string selector) {
  GraphicsCalibrationCandidate c;
  c.backend = backend;
  c.adapter.selector = std::move(selector);
  return c;
}

TEST(Orderings, ExampleLists) {
  // Same backend, higher selector first: kept by preference, swapped by rank and selector.
  std::vector<GraphicsCalibrationCandidate> same = {candidate(kBackendGl, "b"), candidate(kBackendGl, "B"),
                                                    candidate(kBackendGl, "a")};
  // Equal backends tie in the preference sort, so b, B, a must come out in the same order. The
  // selector sort goes by character code, with capitals first: B, a, b.
  auto by_preference = same;
  sort_candidates_preferred_first(by_preference, std::nullopt);
  EXPECT_EQ(by_preference, same);
  sort_candidates_by_rank_and_selector(same);
  EXPECT_EQ(same[0].adapter.selector, "B");
  EXPECT_EQ(same[2].adapter.selector, "b");

  std::vector<GraphicsCalibrationCandidate> mixed = {candidate(kBackendNativeSkiaGpu, "x"),
                                                     candidate(kBackendVulkan, "x"), candidate(kBackendDx12, "x"),
                                                     candidate(kBackendGl, "x"), candidate(kBackendNativeD3d11, "x")};
  auto list = mixed;
  // The preferred backend jumps the queue and the rest follow by rank, with dx12 next. In
  // capitals, "GL" matches nothing and dx12 leads as if no preference were given.
  sort_candidates_preferred_first(list, std::string("gl"));
  EXPECT_EQ(list[0].backend, kBackendGl);
  EXPECT_EQ(list[1].backend, kBackendDx12);
  list = mixed;
  sort_candidates_preferred_first(list, std::string("GL"));
  EXPECT_EQ(list[0].backend, kBackendDx12);
  list = mixed;
  sort_candidates_requested_engine_first(list, 10);
  EXPECT_EQ(list[0].backend, kBackendNativeSkiaGpu);
  list = mixed;
  // Engine 1 brings dx12 forward. The entry after it is the one that led the input, so the sort
  // does not fall back on rank, which would not put native-skia-gpu there.
  sort_candidates_requested_engine_first(list, 1);
  EXPECT_EQ(list[0].backend, kBackendDx12);
  EXPECT_EQ(list[1].backend, kBackendNativeSkiaGpu);

  GraphicsCandidateAudit audits[4];
  const char* decisions[] = {"not-selected", "selected", "not-selected", "baseline-revalidation"};
  std::vector<const GraphicsCandidateAudit*> refs;
  // "selected" and "baseline-revalidation" share the front group. Within both groups the input
  // order stays, giving 1, 3, 0, 2.
  for (int k = 0; k < 4; ++k) audits[k].decision = decisions[k], refs.push_back(&audits[k]);
  sort_candidate_audits_selected_first(refs);
  EXPECT_EQ(refs, (std::vector<const GraphicsCandidateAudit*>{&audits[1], &audits[3], &audits[0], &audits[2]}));

  auto better = qualified_report(), worse = qualified_report();
  worse.scenes[0].p99FrameMs = 60;
  std::vector<GraphicsMeasuredCandidate> measured(5);
  int tiers[] = {3, 0, 2, 1, 0};
  // The label records the input position, so the sorted labels spell out the resulting order.
  for (int k = 0; k < 5; ++k) measured[k].tier = tiers[k], measured[k].adapter.label = std::to_string(k);
  // The better report sits in tier 3 and still ends last, as the tier outweighs the report.
  measured[0].report = &better, measured[2].report = &worse;
  sort_candidates_by_tier_and_report(measured, {});
  std::string order;
  for (const auto& m : measured) order += m.adapter.label;
  EXPECT_EQ(order, "14320");  // tiers 0, 0, 1, 2, 3
  std::vector<GraphicsMeasuredCandidate> tier1(2), tier2(2);
  tier1[0].tier = tier1[1].tier = 1, tier2[0].tier = tier2[1].tier = 2;
  // Both lists start with the worse report. Tier 1 keeps that order, since reports are not
  // compared there, while tier 2 moves the better one to the front.
  tier1[0].report = tier2[0].report = &worse;
  tier1[1].report = tier2[1].report = &better;
  sort_candidates_by_tier_and_report(tier1, {});
  sort_candidates_by_tier_and_report(tier2, {});
  EXPECT_EQ(tier1[0].report, &worse);
  EXPECT_EQ(tier2[0].report, &better);

  // Covers what operator< cannot order: NaN by its sign at either end, and -0.0 before 0.0. The
  // checks use signbit because -0.0 == 0.0 and NaN equals nothing, not even itself.
  std::vector<double> values = {0.7, -kNaN, kNaN, 0.5, kInf, 0.0, -0.0, -kInf};
  sort_f64_total_order(values);
  EXPECT_TRUE(std::isnan(values[0]) && std::signbit(values[0]));
  EXPECT_EQ(values[1], -kInf);
  EXPECT_TRUE(values[2] == 0 && std::signbit(values[2]));
  EXPECT_TRUE(values[3] == 0 && !std::signbit(values[3]));
  EXPECT_EQ(values[4], 0.5);
  EXPECT_EQ(values[6], kInf);
  EXPECT_TRUE(std::isnan(values[7]) && !std::signbit(values[7]));

  // The backend comes first, then a missing value before a present one. The duplicate key stays,
  // as sorting must not remove entries.
  std::vector<ProfileKey> keys = {
      {kBackendVulkan, std::nullopt}, {kBackendDx12, "a"}, {kBackendDx12, std::nullopt}, {kBackendDx12, std::nullopt}};
  sort_profile_keys(keys);
  EXPECT_EQ(keys, (std::vector<ProfileKey>{{kBackendDx12, std::nullopt},
                                           {kBackendDx12, std::nullopt},
                                           {kBackendDx12, "a"},
                                           {kBackendVulkan, std::nullopt}}));
  // Sorts by numeric code and keeps duplicates.
  std::vector<GraphicsBackend> codes = {kBackendNativeDirect2d, kBackendDx12, kBackendNativeDirect2d};
  sort_byte_codes(codes);
  EXPECT_EQ(codes, (std::vector<GraphicsBackend>{kBackendDx12, kBackendNativeDirect2d, kBackendNativeDirect2d}));
  std::vector<GraphicsFeature> features = {GraphicsFeature::fullscreen, GraphicsFeature::multisampling};
  sort_byte_codes(features);
  EXPECT_EQ(features[0], GraphicsFeature::multisampling);
}

TEST(Orderings, AttemptsAndInternalErrors) {
  // Listed against their rank, so success without a preference has to swap them.
  std::vector<GraphicsCalibrationAttemptRecord> attempts = {attempt("native-skia-gpu", std::nullopt),
                                                            attempt("dx11-fl10_0", std::nullopt)};
  ASSERT_TRUE(sort_attempts_preferred_first(attempts, std::nullopt).has_value());
  EXPECT_EQ(attempts[0].backend, "dx11-fl10_0");
  // The preferred gl attempts come before dx12, which would otherwise outrank them, and their
  // selectors then put a before b.
  attempts = {attempt("gl", std::nullopt), attempt("dx12", std::nullopt), attempt("gl", std::nullopt)};
  attempts[0].adapterSelector = "b", attempts[2].adapterSelector = "a";
  ASSERT_TRUE(sort_attempts_preferred_first(attempts, std::string("gl")).has_value());
  EXPECT_EQ(attempts[0].adapterSelector, "a");
  EXPECT_EQ(attempts[2].backend, "dx12");

  // An unknown backend that the preference parts from every other attempt is fine.
  attempts = {attempt("dx12", std::nullopt), attempt("DX12", std::nullopt)};
  EXPECT_TRUE(sort_attempts_preferred_first(attempts, std::string("DX12")).has_value());
  EXPECT_EQ(attempts[0].backend, "DX12");
  // Now nothing separates the unknown name from the others, so its missing rank is an error. The
  // copy taken next shows that a refused sort leaves the list as it was.
  attempts = {attempt("dx12", std::nullopt), attempt("gl", std::nullopt), attempt("DX12", std::nullopt)};
  auto before = attempts;
  auto failed = sort_attempts_preferred_first(attempts, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "attempt backend");
  EXPECT_EQ(attempts, before);

  auto r = qualified_report();
  GraphicsCalibrationAttemptRecord holders[3] = {attempt("gl", r), attempt("gl", r), attempt("gl", std::nullopt)};
  // Gives the first holder the slower gameplay p99, so a successful sort has to swap it with the
  // second.
  holders[0].report->scenes[0].p99FrameMs = 60;
  std::vector<const GraphicsCalibrationAttemptRecord*> refs = {&holders[0], &holders[1], &holders[2]};
  auto refused = sort_reports_best_first(refs, {});
  // The third holder has no report, which refuses the whole sort before any entry moves. With it
  // removed, the same list sorts.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "eligible report");
  EXPECT_EQ(refs, (std::vector<const GraphicsCalibrationAttemptRecord*>{&holders[0], &holders[1], &holders[2]}));
  refs.pop_back();
  ASSERT_TRUE(sort_reports_best_first(refs, {}).has_value());
  EXPECT_EQ(refs[0], &holders[1]);

  // Four measurements: the representative at index 2 is the third best.
  std::vector<GraphicsCalibrationReport> reports(4, qualified_report());
  // The values fall from 40 to 25 ms, so the input runs from worst to best and sorting reverses
  // it: 25, 30, 35, 40. Index 2 then holds 35 ms, which is reports[1].
  for (int k = 0; k < 4; ++k) reports[k].scenes[0].p99FrameMs = 40 - k * 5;
  std::vector<GraphicsAttemptReport> pairs;
  // The pairs point into the vector, so it must not grow after this.
  for (const auto& rep : reports) pairs.push_back({nullptr, &rep});
  sort_attempts_by_report(pairs, {});
  EXPECT_EQ(pairs[2].report, &reports[1]);
}

}  // namespace
}  // namespace norva::launcher
