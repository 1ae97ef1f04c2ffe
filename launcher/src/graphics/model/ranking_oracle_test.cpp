// The ranking and the orderings against the python reference
// (testing/graphics_fixtures/ranking_oracle.py), element for element.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <set>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/model/report_judgements.h"
#include "launcher/src/graphics/model/report_ranking.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

// The expected answers of the three report judgements for the report at the same index of its set.
struct CorpusLabel {
  bool limits = false;
  bool qualified = false;
  bool eligible = false;
};
NORVA_RECORD(CorpusLabel, limits, qualified, eligible);

// The expected comparison context of a set. The reference is stored as an index into the reports,
// and no value stands for a null reference pointer.
struct CorpusContext {
  std::optional<uint32_t> reference;
  bool sharedGpuTimings = false;
  bool sharedInputLatency = false;
  bool sharedFramesInFlight = false;
  bool sharedVideoMemory = false;
  bool sharedProcessMemory = false;
};
NORVA_RECORD(CorpusContext, reference, sharedGpuTimings, sharedInputLatency, sharedFramesInFlight, sharedVideoMemory,
             sharedProcessMemory);

// One group of reports with the results expected for it. labels and tiers run parallel to reports,
// and attemptReports runs parallel to attemptBackends; the tests index them without a length
// check, so each pair must be equally long. An order list holds input indices by place: {2, 0, 1}
// means that the third report comes first.
struct CorpusSet {
  std::string name;
  std::vector<GraphicsCalibrationReport> reports;
  std::vector<CorpusLabel> labels;
  CorpusContext context;
  std::vector<uint32_t> bestFirst;
  std::vector<int32_t> tiers;
  std::vector<uint32_t> tierOrder;
  std::vector<std::string> attemptBackends;
  std::vector<std::optional<uint32_t>> attemptReports;
  std::vector<uint8_t> excluded;
  // Both picks are indices into the attempts, not into the reports; no value means that no attempt
  // may be chosen.
  std::optional<uint32_t> selectQualified;
  std::optional<uint32_t> selectEligible;
};
NORVA_RECORD(CorpusSet, name, reports, labels, context, bestFirst, tiers, tierOrder, attemptBackends, attemptReports,
             excluded, selectQualified, selectEligible);

struct CorpusCandidate {
  uint8_t backend = 0;
  std::string selector;
};
NORVA_RECORD(CorpusCandidate, backend, selector);

// The backend is a name here and a numeric code in CorpusCandidate, following the records that
// each one fills.
struct CorpusAttempt {
  std::string backend;
  std::string selector;
};
NORVA_RECORD(CorpusAttempt, backend, selector);

struct CorpusKey {
  uint8_t backend = 0;
  std::optional<std::string> selector;
};
NORVA_RECORD(CorpusKey, backend, selector);

// Inputs of the remaining sorts, each with its expected order as indices into the unsorted list.
struct CorpusOrderings {
  std::vector<CorpusCandidate> candidates;
  std::vector<uint32_t> rankOrder;
  std::optional<std::string> preferred;
  std::vector<CorpusAttempt> attempts;
  std::vector<uint32_t> preferredOrder;
  // Doubles are kept as raw 64-bit patterns, because JSON numbers cannot express NaN and the sign
  // of a zero or a NaN matters to the order.
  std::vector<uint64_t> bits;
  std::vector<uint32_t> bitsOrder;
  std::vector<CorpusKey> keys;
  std::vector<uint32_t> keyOrder;
};
NORVA_RECORD(CorpusOrderings, candidates, rankOrder, preferred, attempts, preferredOrder, bits, bitsOrder, keys,
             keyOrder);

// Three input texts of a device binding and the two keys that must come out of them.
struct CorpusBinding {
  std::string deviceInstance;
  std::string driverVersion;
  std::string hardware;
  std::string deviceKey;
  std::string contextKey;
};
NORVA_RECORD(CorpusBinding, deviceInstance, driverVersion, hardware, deviceKey, contextKey);

struct Corpus {
  std::vector<CorpusSet> sets;
  std::vector<CorpusOrderings> orderings;
  std::vector<CorpusBinding> bindings;
};
NORVA_RECORD(Corpus, sets, orderings, bindings);

// Loaded once, on the first call, and kept for the whole run, so pointers that the tests take into
// it stay valid. Files above 64 << 20 = 67,108,864 bytes exceed the cap. A failed read or parse is
// recorded with EXPECT_TRUE, since the ASSERT forms cannot be used in a lambda that returns a
// value.
const Corpus& corpus() {
  static const Corpus loaded = [] {
    auto text = base::read_file_capped(NORVA_GRAPHICS_RANKING_CORPUS, 64 << 20);
    EXPECT_TRUE(text.has_value());
    auto read = json::read_record<Corpus>(text ? *text : std::string("{}"));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
    return read ? std::move(*read) : Corpus{};
  }();
  return loaded;
}

std::vector<const GraphicsCalibrationReport*> pointers(const CorpusSet& set) {
  std::vector<const GraphicsCalibrationReport*> out;
  for (const auto& r : set.reports) out.push_back(&r);
  return out;
}

// The pointer must address an element of this set's own reports; the subtraction has no meaning
// for a copy. For &set.reports[2] it gives 2.
uint32_t index_of(const CorpusSet& set, const GraphicsCalibrationReport* report) {
  return static_cast<uint32_t>(report - set.reports.data());
}

// The report order of both report sorts, as indices into the set.
std::vector<uint32_t> best_first(const CorpusSet& set, const ReportComparisonContext& ctx) {
  std::vector<GraphicsAttemptReport> pairs;
  // The attempt pointer stays null, so the reports alone tell the pairs apart.
  for (const auto* r : pointers(set)) pairs.push_back({nullptr, r});
  sort_attempts_by_report(pairs, ctx);
  std::vector<uint32_t> out;
  for (const auto& p : pairs) out.push_back(index_of(set, p.report));
  return out;
}

// Backend and adapter keep their default values in every candidate, so only tier and report can
// decide the order.
std::vector<uint32_t> tier_order(const CorpusSet& set, const ReportComparisonContext& ctx) {
  std::vector<GraphicsMeasuredCandidate> candidates;
  for (size_t k = 0; k < set.reports.size(); ++k) {
    GraphicsMeasuredCandidate c;
    c.report = &set.reports[k];
    c.tier = set.tiers[k];
    candidates.push_back(c);
  }
  sort_candidates_by_tier_and_report(candidates, ctx);
  std::vector<uint32_t> out;
  for (const auto& c : candidates) out.push_back(index_of(set, c.report));
  return out;
}

// The other tests loop over the corpus and would pass without checking anything if it were empty;
// this one fails in that case.
TEST(RankingOracle, CorpusIsThere) {
  ASSERT_GE(corpus().sets.size(), 150u);
  ASSERT_FALSE(corpus().orderings.empty());
}

TEST(RankingOracle, LabelsAgreeWithTheJudgements) {
  for (const auto& set : corpus().sets) {
    for (size_t k = 0; k < set.reports.size(); ++k) {
      const auto& r = set.reports[k];
      // The expectations below do not stop the loop on failure, so the trace is what tells which
      // set and report a message belongs to.
      SCOPED_TRACE(set.name + " report " + std::to_string(k));
      EXPECT_EQ(report_meets_frame_limits(r), set.labels[k].limits);
      EXPECT_EQ(report_is_qualified(r), set.labels[k].qualified);
      EXPECT_EQ(is_eligible_report(r), set.labels[k].eligible);
    }
  }
}

TEST(RankingOracle, ContextOrdersAndPicks) {
  for (const auto& set : corpus().sets) {
    SCOPED_TRACE(set.name);
    // The context holds a pointer to one of the reports passed in. Passing pointers into the set,
    // not copies, is what lets index_of turn it back into an index.
    auto ctx = comparison_context_for_reports(pointers(set));
    std::optional<uint32_t> reference;
    if (ctx.reference) reference = index_of(set, ctx.reference);
    EXPECT_EQ(reference, set.context.reference);
    EXPECT_EQ(ctx.sharedGpuTimings, set.context.sharedGpuTimings);
    EXPECT_EQ(ctx.sharedInputLatency, set.context.sharedInputLatency);
    EXPECT_EQ(ctx.sharedFramesInFlight, set.context.sharedFramesInFlight);
    EXPECT_EQ(ctx.sharedVideoMemory, set.context.sharedVideoMemory);
    EXPECT_EQ(ctx.sharedProcessMemory, set.context.sharedProcessMemory);
    EXPECT_EQ(best_first(set, ctx), set.bestFirst);
    EXPECT_EQ(tier_order(set, ctx), set.tierOrder);

    std::vector<GraphicsCalibrationAttemptRecord> attempts;
    for (size_t k = 0; k < set.attemptBackends.size(); ++k) {
      GraphicsCalibrationAttemptRecord a;
      a.backend = set.attemptBackends[k];
      // An attempt without a report index keeps its report empty, so the selection also meets
      // attempts that have nothing to rank.
      if (set.attemptReports[k]) a.report = set.reports[*set.attemptReports[k]];
      attempts.push_back(std::move(a));
    }
    std::set<GraphicsBackend> excluded(set.excluded.begin(), set.excluded.end());
    auto pick = [&](bool qualified) -> std::optional<uint32_t> {
      const auto* best = select_best_eligible_report(attempts, &excluded, qualified);
      if (!best) return std::nullopt;
      // This relies on the selection returning a pointer into attempts, which must not grow
      // between the calls.
      return static_cast<uint32_t>(best - attempts.data());
    };
    EXPECT_EQ(pick(true), set.selectQualified);
    EXPECT_EQ(pick(false), set.selectEligible);

    // The attempts holding eligible reports sort as the reports themselves do.
    std::vector<GraphicsCalibrationAttemptRecord> holders(set.reports.size());
    // holders has its full size before any address is taken; growing it in the loop below would
    // move the records and leave these pointers dangling.
    std::vector<const GraphicsCalibrationAttemptRecord*> refs;
    for (size_t k = 0; k < set.reports.size(); ++k) {
      holders[k].report = set.reports[k];
      refs.push_back(&holders[k]);
    }
    // The sort fails if an attempt has no report; each holder was given one above, so a failure
    // here is an error. Holder k carries report k, which makes the resulting order directly
    // comparable with bestFirst.
    ASSERT_TRUE(sort_reports_best_first(refs, ctx).has_value());
    std::vector<uint32_t> order;
    for (const auto* a : refs) order.push_back(static_cast<uint32_t>(a - holders.data()));
    EXPECT_EQ(order, set.bestFirst);
  }
}

// The comparison is not transitive: here a precedes c, c precedes b and b precedes a, so no order
// satisfies all three pairs. std::sort has undefined behaviour under such a rule, whereas the
// merge sort must still give one fixed permutation for each input order, and both report sorts are
// held to it.
TEST(RankingOracle, CycleOfThreeReportsSortsToADefinedPermutation) {
  const CorpusSet* abc = nullptr;
  int cycles = 0;
  for (const auto& set : corpus().sets) {
    if (!set.name.starts_with("cycle-")) continue;
    ++cycles;
    if (set.name == "cycle-ABC") abc = &set;
    auto ctx = comparison_context_for_reports(pointers(set));
    auto order = best_first(set, ctx);
    // Sorting the indices shows that each of the three reports is still there exactly once,
    // whatever order came out.
    auto sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<uint32_t>{0, 1, 2})) << set.name;
    EXPECT_EQ(order, set.bestFirst) << set.name;
    EXPECT_EQ(tier_order(set, ctx), set.tierOrder) << set.name;
  }
  // The count makes the test fail if cycle sets go missing or are renamed, since the loop would
  // just skip them.
  EXPECT_EQ(cycles, 6);
  ASSERT_NE(abc, nullptr);
  const auto& a = abc->reports[0];
  const auto& b = abc->reports[1];
  const auto& c = abc->reports[2];
  auto ctx = comparison_context_for_reports(pointers(*abc));
  EXPECT_EQ(ctx.reference, nullptr);
  EXPECT_EQ(compare_calibration_reports(a, c, ctx, true), std::strong_ordering::less);
  EXPECT_EQ(compare_calibration_reports(c, b, ctx, true), std::strong_ordering::less);
  EXPECT_EQ(compare_calibration_reports(b, a, ctx, true), std::strong_ordering::less);
}

TEST(RankingOracle, OtherOrderings) {
  for (const auto& o : corpus().orderings) {
    std::vector<GraphicsCalibrationCandidate> candidates;
    for (size_t k = 0; k < o.candidates.size(); ++k) {
      GraphicsCalibrationCandidate c;
      c.backend = o.candidates[k].backend;
      c.adapter.selector = o.candidates[k].selector;
      // The input position travels in a field that the sort rule does not use and is read back
      // afterwards, so candidates with equal rank and selector also show whether they kept their
      // order. The attempts below use outcome in the same way.
      c.adapter.label = std::to_string(k);
      candidates.push_back(c);
    }
    sort_candidates_by_rank_and_selector(candidates);
    std::vector<uint32_t> order;
    for (const auto& c : candidates) order.push_back(static_cast<uint32_t>(std::stoul(c.adapter.label)));
    EXPECT_EQ(order, o.rankOrder);

    std::vector<GraphicsCalibrationAttemptRecord> attempts;
    for (size_t k = 0; k < o.attempts.size(); ++k) {
      GraphicsCalibrationAttemptRecord a;
      a.backend = o.attempts[k].backend;
      a.adapterSelector = o.attempts[k].selector;
      a.outcome = std::to_string(k);
      attempts.push_back(a);
    }
    // Success is required because the sort refuses a list when the preference does not separate
    // two attempts and one of them has an unknown backend name.
    ASSERT_TRUE(sort_attempts_preferred_first(attempts, o.preferred).has_value());
    order.clear();
    for (const auto& a : attempts) order.push_back(static_cast<uint32_t>(std::stoul(a.outcome)));
    EXPECT_EQ(order, o.preferredOrder);

    std::vector<double> values;
    for (uint64_t bits : o.bits) values.push_back(std::bit_cast<double>(bits));
    sort_f64_total_order(values);
    std::vector<uint64_t> expected_bits;
    for (uint32_t k : o.bitsOrder) expected_bits.push_back(o.bits[k]);
    std::vector<uint64_t> got_bits;
    // Compared as bits, because as doubles a NaN would differ from itself and -0 would equal +0,
    // hiding a wrong order.
    for (double v : values) got_bits.push_back(std::bit_cast<uint64_t>(v));
    EXPECT_EQ(got_bits, expected_bits);

    std::vector<ProfileKey> keys;
    for (const auto& k : o.keys) keys.push_back({k.backend, k.selector});
    // The sort works in place, so the expected list has to be built from a copy of the unsorted
    // keys.
    auto input = keys;
    sort_profile_keys(keys);
    std::vector<ProfileKey> expected_keys;
    for (uint32_t k : o.keyOrder) expected_keys.push_back(input[k]);
    EXPECT_EQ(keys, expected_keys);
  }
}

// Backend, selector and kind are the same in every case, so the differences between the expected
// keys come from the three binding texts alone.
TEST(RankingOracle, BindingKeysEqualHashlib) {
  ASSERT_EQ(corpus().bindings.size(), 4u);
  for (const auto& b : corpus().bindings) {
    GraphicsAdapterCandidate candidate;
    candidate.selector = "dxgi-luid-00000000000AbCdE";
    candidate.kind = "discrete";
    candidate.deviceBinding = DeviceBinding{b.deviceInstance, b.driverVersion, b.hardware};
    auto binding = make_adapter_binding(kBackendNativeD3d11, candidate);
    ASSERT_TRUE(binding.has_value()) << b.deviceInstance;
    EXPECT_EQ(binding->deviceKey, b.deviceKey) << b.deviceInstance;
    EXPECT_EQ(binding->contextKey, b.contextKey) << b.deviceInstance;
  }
}

}  // namespace
}  // namespace norva::launcher
