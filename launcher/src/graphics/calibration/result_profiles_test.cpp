/*
 * Checks each way to a boot profile with tables in which a case mostly differs from an accepted
 * one in a single property. The history tests share one fixed clock and one entry builder, so an
 * entry's age is exact and no test reads the system time. Reports, attempts and candidates come
 * from the shared calibration test helpers and are then altered per case.
 */
#include "launcher/src/graphics/calibration/result_profiles.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"

namespace norva::launcher {
namespace {

using namespace test;

constexpr uint64_t kDay = 86'400'000;
// Far larger than the longest age used, 31 days or 2,678,400,000 ms, so the unsigned subtraction
// in history() cannot wrap.
constexpr uint64_t kNow = 1'800'000'000'000;

TEST(SoftwareFallbackProfile, BackendByPackage) {
  for (bool complete : {true, false}) {
    auto p = software_fallback_profile(complete);
    EXPECT_EQ(p.backend, complete ? kBackendNativeDirect2d : kBackendDx12);
    EXPECT_TRUE(p.software);
    EXPECT_EQ(p.aaSamples, 1u);
    EXPECT_EQ(p.disabledFeatures.size(), 4u);
    // Fails if either optional is set: the software profile must name no adapter at all.
    EXPECT_FALSE(p.adapterSelector || p.adapterKind);
  }
}

TEST(CalibrationFrameBudget, Refresh) {
  EXPECT_NEAR(calibration_frame_budget_ms(144000), 6.944, 0.001);
  EXPECT_EQ(calibration_frame_budget_ms(24000), 16.666666666666668);
  // 29999 and 30000 stand on both sides of the switch. The budget jumps there from 16.67 ms to
  // 33.33 ms.
  EXPECT_EQ(calibration_frame_budget_ms(29999), 16.666666666666668);
  EXPECT_EQ(calibration_frame_budget_ms(30000), 1000.0 / 30);
}

// A 2x or 4x run that holds up against a fast 1x reference.
Attempt aa_run(uint32_t samples, uint32_t refresh = 60000) {
  auto r = at_refresh(at_samples(fast(report()), samples), refresh);
  return attempt(r, samples);
}

// Each case passes its reference both as the selected attempt and as the only eligible one, so the
// accepted antialiasing runs alone decide the expected count.
TEST(ProfileForSelectedAttempt, HighestAcceptedSamples) {
  const auto reference = attempt(fast(report()));
  auto rejected_4x = aa_run(4);
  // Two missed deadlines in the first scene are enough to have the 4x run turned down.
  rejected_4x.report->scenes[0].deadlineMisses = 2;
  auto slow_for_144 = aa_run(2, 144000);  // worst p95 10 ms over 0.8 of 6.94 ms
  auto ref_144 = attempt(at_refresh(fast(report()), 144000));
  // One interval at 24 Hz would be 41.67 ms, but the budget stays at 16.67 ms. The 2x run still
  // passes, as its 10 ms lies under 0.8 of that, 13.33 ms.
  auto ref_24 = attempt(at_refresh(fast(report()), 24000));
  struct Case {
    const char* name;
    Attempt reference;
    std::vector<Attempt> aa;
    uint32_t samples;
  } cases[] = {
      {"2x and 4x accepted", reference, {aa_run(4), aa_run(2)}, 4},
      {"only 2x accepted", reference, {aa_run(2), rejected_4x}, 2},
      {"none accepted", reference, {rejected_4x}, 1},
      {"144 Hz: about 6.94 ms", ref_144, {slow_for_144}, 1},
      {"24 Hz: the fixed 16.67 ms", ref_24, {aa_run(2, 24000)}, 2},
      {"no qualified reference", attempt(unqualified(fast(report()))), {aa_run(4), aa_run(2)}, 1},
  };
  for (const auto& c : cases) {
    auto selected = c.reference;
    auto p = profile_for_selected_attempt(selected, std::vector{c.reference}, c.aa);
    // Holds for the unqualified reference too: a missing reference costs the antialiasing, not the
    // profile.
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->aaSamples, c.samples) << c.name;
    EXPECT_EQ(p->adapterSelector, "gpu-a");
    EXPECT_EQ(p->adapterKind, "discrete");
    EXPECT_FALSE(p->software);
    EXPECT_TRUE(p->disabledFeatures.empty());
  }
  auto unknown = reference;
  // The eligible and antialiasing lists stay usable, so the unknown backend name alone causes the
  // empty result.
  unknown.backend = "dx13";
  EXPECT_FALSE(profile_for_selected_attempt(unknown, std::vector{reference}, std::vector{aa_run(2)}));
}

// Records 4 samples by default, so a profile that wrongly copied the entry's count would show 4
// where 1 is expected. The fingerprint is the hash of the details text, computed as the code under
// test does it.
GraphicsCalibrationHistoryEntry history(uint64_t age_ms, uint32_t samples = 4) {
  return {"dx12", "gpu-a", "discrete", base::fnv1a64_hex("vendor 10de device 2484"), samples, 0.88, "build-7", 3,
          kNow - age_ms};
}

TEST(RetainedHistoryProfile, OnlyDisturbedRunsOfTheSameAdapter) {
  const auto disturbed = attempt(contaminated(with_confidence(report(), 0.7)));
  auto other_details = disturbed;
  other_details.report->adapterDetails = "vendor 1002 device 73bf";
  // NaN compares false with any threshold, so this run must land with the unconfident ones.
  auto nan = attempt(contaminated(with_confidence(report(), std::numeric_limits<double>::quiet_NaN())));
  struct Case {
    const char* name;
    std::optional<GraphicsCalibrationHistoryEntry> entry;
    Attempt run;
    bool retained;
  } cases[] = {
      {"29 days, contaminated, low confidence", history(29 * kDay), disturbed, true},
      {"31 days", history(31 * kDay), disturbed, false},
      {"no entry", std::nullopt, disturbed, false},
      {"contaminated, confident", history(kDay), attempt(contaminated(report())), false},
      {"NaN confidence", history(kDay), nan, true},
      {"qualified and confident", history(kDay), attempt(report()), false},
      {"low confidence, clean blocks", history(kDay), attempt(with_confidence(report(), 0.7)), false},
      {"one clean block, low confidence", history(kDay), [] {
         auto r = with_confidence(report(), 0.7);
         // One clean block is short of the required two, so this run counts as disturbed without
         // any contaminated block.
         r.scenes[0].cleanBlocks = 1;
         return attempt(r);
       }(), true},
      {"failed run", history(kDay), attempt(incomplete(contaminated(with_confidence(report(), 0.7)))), false},
      {"other adapter details", history(kDay), other_details, false},
      {"other selector", history(kDay), attempt(contaminated(with_confidence(report("dx12", "gpu-b"), 0.7))), false},
  };
  for (const auto& c : cases) {
    auto out = retained_history_profile(c.entry, std::vector{c.run}, kNow);
    ASSERT_EQ(out.has_value(), c.retained) << c.name;
    if (!out) continue;
    // The next checks tie the result to the entry: its selector and its confidence of 0.88, not
    // the 0.7 of the disturbed run.
    EXPECT_EQ(out->first.aaSamples, 1u) << c.name;  // never the entry's 4
    EXPECT_EQ(out->first.adapterSelector, "gpu-a");
    EXPECT_EQ(out->second, 0.88);
  }
  // A clock before 1970 counts as recent; an entry from the future too.
  EXPECT_TRUE(retained_history_profile(history(kDay), std::vector{disturbed}, 0));
}

TEST(DeferredProfile, HistoryAdapterOrSoftware) {
  auto found = calibration_candidate(kBackendDx12, "gpu-a");
  auto changed = found;
  // One changed digit gives another hash, so the adapter no longer matches although its selector
  // and kind do.
  changed.adapter.details = "vendor 10de device 2485";
  auto cpu = calibration_candidate(kBackendDx12, "gpu-a", "cpu");
  auto other_backend = calibration_candidate(kBackendVulkan, "gpu-a");
  struct Case {
    const char* name;
    std::optional<GraphicsCalibrationHistoryEntry> entry;
    GraphicsCalibrationCandidate candidate;
    bool hardware;
  } cases[] = {
      {"29 days", history(29 * kDay), found, true},
      {"31 days", history(31 * kDay), found, false},
      {"details changed", history(kDay), changed, false},
      {"cpu adapter", history(kDay), cpu, false},
      {"other backend", history(kDay), other_backend, false},
      {"no history", std::nullopt, found, false},
  };
  for (const auto& c : cases) {
    // The candidate is the only one in the list, so a mismatch leaves nothing but the software
    // profile.
    auto [profile, confidence] = deferred_profile(c.entry, std::vector{c.candidate}, true, kNow);
    EXPECT_EQ(!profile.software, c.hardware) << c.name;
    if (c.hardware) {
      EXPECT_EQ(profile.aaSamples, 1u);
      EXPECT_EQ(profile.backend, kBackendDx12);
      EXPECT_EQ(confidence, 0.88);
    } else {
      // Compares the whole profile, built with the same package flag that the call above received.
      EXPECT_EQ(profile, software_fallback_profile(true)) << c.name;
      EXPECT_EQ(confidence, 0.0);
    }
  }
}

}  // namespace
}  // namespace norva::launcher
