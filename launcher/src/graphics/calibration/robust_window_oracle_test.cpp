// The robust window representative, the reference conditions and the repeat
// tiers against the python reference (testing/graphics_fixtures/ranking_oracle.py)
// on its generated attempt groups.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <set>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_judgements.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

// The judgements the reference expects for one report, compared one by one with the functions that
// compute them here.
struct WindowLabels {
  bool contract = false;
  bool limits = false;
  bool qualified = false;
  bool eligible = false;
  bool defect = false;
  bool complete = false;
  bool playable = false;
};
NORVA_RECORD(WindowLabels, contract, limits, qualified, eligible, defect, complete, playable);

// One attempt as the corpus stores it. attempt_of turns it into the record that the code under
// test takes.
struct WindowAttempt {
  std::string backend;
  std::string adapterSelector;
  std::string adapterKind;
  uint32_t sampleCount = 0;
  std::string outcome;
  std::optional<GraphicsCalibrationReport> report;
  // JSON holds no NaN: the scene confidences come as texts, "nan" included.
  std::vector<std::string> sceneConfidences;
  // Must be present wherever there is a report; the label test asserts that.
  std::optional<WindowLabels> labels;
};
NORVA_RECORD(WindowAttempt, backend, adapterSelector, adapterKind, sampleCount, outcome, report, sceneConfidences,
             labels);

// Holds just what varies between baseline attempts. The test fills in the kind, an empty outcome
// and no report.
struct WindowBaseline {
  std::string backend;
  std::string adapterSelector;
  uint32_t sampleCount = 0;
};
NORVA_RECORD(WindowBaseline, backend, adapterSelector, sampleCount);

// The backend is a number here, while attempts and baselines carry it as a name.
struct WindowCandidate {
  uint8_t backend = 0;
  std::string selector;
};
NORVA_RECORD(WindowCandidate, backend, selector);

// The expected pick for one group. `attempt` is an index into that group, and `outcome` is what
// the pick must carry in place of the attempt's own. The confidence is a text, so that it can be
// "nan", and is present exactly when the picked report has a gameplay scene.
struct WindowRepresentative {
  uint32_t attempt = 0;
  std::string outcome;
  std::optional<std::string> gameplayConfidence;
};
NORVA_RECORD(WindowRepresentative, attempt, outcome, gameplayConfidence);

// One expected place in the ranking; the position in the list is part of the expectation.
// `candidate` indexes the case's candidates and `measured` its representatives, where no value
// means that no report is expected.
struct WindowTier {
  uint32_t candidate = 0;
  int32_t tier = 0;
  std::optional<uint32_t> measured;
};
NORVA_RECORD(WindowTier, candidate, tier, measured);

// A whole scenario with its expected results. groups[k] belongs to representatives[k], so the
// order of both lists matters.
struct WindowCase {
  std::string name;
  std::vector<WindowCandidate> candidates;
  std::vector<WindowBaseline> baseline;
  std::vector<std::vector<WindowAttempt>> groups;
  std::vector<WindowRepresentative> representatives;
  // Five numbers in the field order of MeasurementConditions, or nothing when no reference
  // conditions are expected.
  std::optional<std::vector<uint64_t>> reference;
  std::vector<WindowTier> tiers;
};
NORVA_RECORD(WindowCase, name, candidates, baseline, groups, representatives, reference, tiers);

struct WindowCorpus {
  std::vector<WindowCase> cases;
};
NORVA_RECORD(WindowCorpus, cases);

// Reads the corpus once, on first use, and shares it between the tests. A read or parse failure is
// reported in the test that came first and leaves an empty corpus, which the minimum of 300 cases
// then rejects as well.
const WindowCorpus& corpus() {
  static const WindowCorpus loaded = [] {
    // The cap is 64 << 20 bytes, or 64 MiB.
    auto text = base::read_file_capped(NORVA_GRAPHICS_WINDOWS_CORPUS, 64 << 20);
    EXPECT_TRUE(text.has_value());
    auto read = json::read_record<WindowCorpus>(text ? *text : std::string("{}"));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
    return read ? std::move(*read) : WindowCorpus{};
  }();
  return loaded;
}

// strtod also accepts "nan", which is why the confidences can travel as texts.
double real_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

GraphicsCalibrationAttemptRecord attempt_of(const WindowAttempt& a) {
  GraphicsCalibrationAttemptRecord out{a.backend, a.adapterSelector, a.adapterKind, a.sampleCount, a.outcome,
                                       a.report};
  if (out.report) {
    // Stops at the shorter of the two lists, so a scene without a text keeps the confidence read
    // from the JSON.
    for (size_t k = 0; k < out.report->scenes.size() && k < a.sceneConfidences.size(); ++k) {
      out.report->scenes[k].confidence = real_of(a.sceneConfidences[k]);
    }
  }
  return out;
}

// Keeps groups and attempts in corpus order, since the expected results refer to them by index.
std::vector<std::vector<GraphicsCalibrationAttemptRecord>> groups_of(const WindowCase& c) {
  std::vector<std::vector<GraphicsCalibrationAttemptRecord>> out;
  for (const auto& g : c.groups) {
    auto& group = out.emplace_back();
    for (const auto& a : g) group.push_back(attempt_of(a));
  }
  return out;
}

// Points into the report it is given, so the caller can change the scene in place. The first match
// wins, and null means there is no gameplay scene.
GraphicsCalibrationSceneReport* gameplay_scene(GraphicsCalibrationReport& r) {
  for (auto& s : r.scenes) {
    if (s.name == "gameplay") return &s;
  }
  return nullptr;
}

bool same_real(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Guards the other tests against a thin corpus: they loop over whatever is there and would pass
// without checking much if group sizes, tiers or NaN reports were absent.
TEST(RobustWindowOracle, CorpusCoversTheCases) {
  ASSERT_GE(corpus().cases.size(), 300u);
  int marked = 0, nan_reports = 0;
  std::set<size_t> sizes;
  std::set<int32_t> tiers;
  for (const auto& c : corpus().cases) {
    for (const auto& g : c.groups) {
      sizes.insert(g.size());
      // The condition adds 1 or 0: it counts attempts with exactly three confidence texts of which
      // the first is "nan".
      for (const auto& a : g) nan_reports += a.sceneConfidences.size() == 3 && a.sceneConfidences[0] == "nan";
    }
    for (const auto& r : c.representatives) marked += r.outcome == "robust-window";
    for (const auto& t : c.tiers) tiers.insert(t.tier);
  }
  EXPECT_EQ(sizes, (std::set<size_t>{1, 2, 3, 4, 5}));
  EXPECT_GT(marked, 50);
  EXPECT_GT(nan_reports, 10);
  // Compares whole sets, so a tier outside 0 to 3 fails just as a missing one does.
  EXPECT_EQ(tiers, (std::set<int32_t>{0, 1, 2, 3}));
}

// The reference computes the report judgements from the rules and fixes the
// contract by construction; both must be ours before the picks mean anything.
TEST(RobustWindowOracle, LabelsAgreeWithTheJudgements) {
  for (const auto& c : corpus().cases) {
    for (const auto& g : c.groups) {
      for (const auto& a : g) {
        if (!a.report) continue;
        SCOPED_TRACE(c.name + " " + a.backend + "@" + a.adapterSelector + " " + a.outcome);
        ASSERT_TRUE(a.labels.has_value());
        const auto attempt = attempt_of(a);
        const auto& r = *attempt.report;
        const auto backend = parse_backend_name(a.backend);
        // The contract is judged against a backend, so a name that does not parse skips this check
        // alone; the other judgements need only the report.
        if (backend) {
          EXPECT_EQ(report_meets_contract(r, *backend, a.sampleCount), a.labels->contract);
        }
        EXPECT_EQ(report_meets_frame_limits(r), a.labels->limits);
        EXPECT_EQ(report_is_qualified(r), a.labels->qualified);
        EXPECT_EQ(report_has_renderer_defect(r), a.labels->defect);
        EXPECT_EQ(is_structurally_complete_success(r), a.labels->complete);
        EXPECT_EQ(is_incomplete_but_playable_report(r), a.labels->playable);
      }
    }
  }
}

// Follows the chain of the real code: groups give representatives, these give the reference
// conditions, and both feed the tiers. Each step takes the computed result of the one before, not
// the expected one.
TEST(RobustWindowOracle, RepresentativesReferenceAndTiers) {
  for (const auto& c : corpus().cases) {
    SCOPED_TRACE(c.name);
    const auto groups = groups_of(c);
    const auto measured = select_robust_window_report(groups);
    ASSERT_EQ(measured.size(), c.representatives.size());
    for (size_t k = 0; k < measured.size(); ++k) {
      SCOPED_TRACE("group " + std::to_string(k));
      const auto& want = c.representatives[k];
      // A copy, because the confidence is overwritten below while `measured` is still needed
      // intact for the steps that follow.
      auto got = measured[k];
      ASSERT_LT(want.attempt, groups[k].size());
      auto expected = groups[k][want.attempt];
      // The expected record is the original attempt with only its outcome replaced; the gameplay
      // confidence is checked apart.
      expected.outcome = want.outcome;
      auto* scene = expected.report ? gameplay_scene(*expected.report) : nullptr;
      ASSERT_EQ(scene != nullptr, want.gameplayConfidence.has_value());
      if (scene) {
        auto* got_scene = got.report ? gameplay_scene(*got.report) : nullptr;
        ASSERT_NE(got_scene, nullptr);
        EXPECT_TRUE(same_real(got_scene->confidence, real_of(*want.gameplayConfidence)))
            << got_scene->confidence << " against " << *want.gameplayConfidence;
        // The confidence has been compared already. Setting both to zero keeps a NaN or a newly
        // computed value from spoiling the comparison of the whole records.
        scene->confidence = got_scene->confidence = 0;
      }
      // Everything else is the chosen attempt's, unchanged; NaN elsewhere
      // would not compare equal to itself.
      EXPECT_EQ(got.outcome, expected.outcome);
      EXPECT_TRUE(got == expected || (got.report && got.report->scenes.size() > 0 &&
                                      std::isnan(got.report->scenes[0].confidence)));
    }

    auto reference = reference_conditions(measured);
    ASSERT_EQ(reference.has_value(), c.reference.has_value());
    if (reference) {
      const auto& r = *c.reference;
      ASSERT_EQ(r.size(), 5u);
      // The fourth number stays 64 bits wide; the other four are narrowed to 32.
      EXPECT_EQ(*reference, (MeasurementConditions{static_cast<uint32_t>(r[0]), static_cast<uint32_t>(r[1]),
                                                   static_cast<uint32_t>(r[2]), r[3], static_cast<uint32_t>(r[4])}));
    }

    std::vector<GraphicsCalibrationCandidate> candidates;
    for (const auto& wc : c.candidates) {
      GraphicsCalibrationCandidate cand;
      cand.backend = wc.backend;
      cand.adapter.selector = wc.selector;
      // Kind and hardware flag are the same for every candidate, so they cannot be what separates
      // the tiers.
      cand.adapter.kind = "discrete";
      cand.adapter.hardwareAdapter = true;
      candidates.push_back(cand);
    }
    std::vector<GraphicsCalibrationAttemptRecord> baseline;
    // Without outcome or report, a baseline entry can count only through its backend, adapter and
    // sample count, besides the constant kind.
    for (const auto& b : c.baseline) baseline.push_back({b.backend, b.adapterSelector, "discrete", b.sampleCount, "", std::nullopt});
    const auto tiers = next_measured_candidate(candidates, baseline, measured, reference);
    ASSERT_EQ(tiers.size(), c.tiers.size());
    for (size_t k = 0; k < tiers.size(); ++k) {
      const auto& want = c.tiers[k];
      const auto& cand = candidates.at(want.candidate);
      SCOPED_TRACE("candidate " + std::to_string(want.candidate));
      EXPECT_EQ(tiers[k].backend, cand.backend);
      EXPECT_EQ(tiers[k].adapter.selector, cand.adapter.selector);
      EXPECT_EQ(tiers[k].tier, want.tier);
      const GraphicsCalibrationReport* report = nullptr;
      // A representative may itself have no report; null is then expected, as when no index is
      // given.
      if (want.measured) report = measured.at(*want.measured).report ? &*measured.at(*want.measured).report : nullptr;
      // Compares addresses, not contents: the tier must point at the report inside `measured`.
      // That vector therefore has to stay alive and unmoved while the tiers are used.
      EXPECT_EQ(tiers[k].report, report);
    }
  }
}

}  // namespace
}  // namespace norva::launcher
