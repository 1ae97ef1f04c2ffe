/*
 * Checks the comparison on made-up reports of three engines and then the file written from it. The
 * first engine's report is the one under test and the other two are its peers; small setters
 * change only the figures a case is about. The strength table puts values close to either side of
 * each margin. Further tests cover an engine without comparable peers, and the deletion and
 * rewriting of the summary under different setup markers.
 */
#include "launcher/src/graphics/calibration/renderer_comparison_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/files/file_io.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::attempt;
using test::report;
using test::Report;

// Three engines of one machine: dx12@gpu-a (engine 1), vulkan@gpu-c (4), gl@gpu-d (5).
GraphicsSetupMarker three_engine_marker() {
  auto m = test::selection_marker();
  m.qualifiedProfiles.push_back({"gl", "gpu-d", "discrete", 1, 0.7, "dddddddddddddddd", true, true});
  return m;
}

// Changes scenes[0], which has to be the gameplay scene for the comparison to see it. The average
// is the same 8 ms for each report set this way, so these cases differ in their gaps and not in
// frame rate.
void set_gaps(Report& r, double typical, double longest) {
  auto& g = r.scenes[0];
  g.averagePresentIntervalMs = 8, g.p95PresentIntervalMs = 8.5, g.p99PresentIntervalMs = typical;
  g.maxPresentIntervalMs = longest;
}
// The flag has to be set along with the value, since the comparison ignores memory without it. A
// report this is not called on can thus serve as an unmeasured peer.
void set_memory(Report& r, double mib) {
  r.measurementCapabilities.processMemory = true;
  r.processWorkingSetObservedMaxBytes = static_cast<uint64_t>(mib * 1'048'576);
}
// Only the P95 value is compared; P99 is kept just above it.
void set_response(Report& r, double ms) {
  r.measurementCapabilities.inputLatency = true;
  r.inputToPresentP95Ms = ms, r.inputToPresentP99Ms = ms + 1;
}

// Runs the comparison on three reports after `change` has edited them. The callback comes before
// attempt() is called, so the attempts are built from the edited reports.
Results results_for(std::function<void(Report& mine, Report& peer_c, Report& peer_d)> change) {
  Report a = report("dx12", "gpu-a"), c = report("vulkan", "gpu-c"), d = report("gl", "gpu-d");
  change(a, c, d);
  std::vector<GraphicsCalibrationAttemptRecord> attempts = {attempt(a), attempt(c), attempt(d)};
  return renderer_comparison_results(three_engine_marker(), test::kBuild, attempts);
}

bool has(const Engine& e, EngineStrength s) { return std::ranges::find(e.strengths, s) != e.strengths.end(); }

// Each case edits the reports and names one strength; `earned` says whether the first engine
// should have it. Other strengths it may gain on the way are not checked here.
TEST(RendererComparisonSummary, StrengthExamples) {
  struct Case {
    const char* name;
    std::function<void(Report&, Report&, Report&)> change;
    EngineStrength strength;
    bool earned;
  } cases[] = {
      {"typical gap 9.2 against 10", [](Report& a, Report& c, Report& d) {
         // The lead is 0.8, but a tenth of the peer's 10 asks for more than 1.
         set_gaps(a, 9.2, 30), set_gaps(c, 10, 45), set_gaps(d, 10, 45);
       }, EngineStrength::shorter_pauses, false},
      {"typical gap 8.9 against 10", [](Report& a, Report& c, Report& d) {
         // Now the lead is 1.1, above 1, and the longest gap leads by 15 where more than 4.5 is
         // needed.
         set_gaps(a, 8.9, 30), set_gaps(c, 10, 45), set_gaps(d, 10, 45);
       }, EngineStrength::shorter_pauses, true},
      {"typical gap 8.9, longest gap not better", [](Report& a, Report& c, Report& d) {
         // The typical gap would pass as before, but the longest leads by only 0.5 and that alone
         // denies the strength.
         set_gaps(a, 8.9, 44.5), set_gaps(c, 10, 45), set_gaps(d, 10, 45);
       }, EngineStrength::shorter_pauses, false},
      {"memory 100 against 107 MiB", [](Report& a, Report& c, Report& d) {
         // 7 MiB is below both the tenth of 10.7 and the floor of 8. The peer at 200 is beaten
         // easily, which shows that one close peer is enough to deny the strength.
         set_memory(a, 100), set_memory(c, 107), set_memory(d, 200);
       }, EngineStrength::less_memory, false},
      // 11 is not above max(11.1, 8) either: the margin is a tenth of the peer's figure.
      {"memory 100 against 111 MiB", [](Report& a, Report& c, Report& d) {
         set_memory(a, 100), set_memory(c, 111), set_memory(d, 200);
       }, EngineStrength::less_memory, false},
      {"memory 100 against 112 MiB", [](Report& a, Report& c, Report& d) {
         // A lead of 12 is above the tenth of 11.2.
         set_memory(a, 100), set_memory(c, 112), set_memory(d, 200);
       }, EngineStrength::less_memory, true},
      {"memory of one peer unmeasured", [](Report& a, Report& c, Report&) {
         // The third report has no memory figure, so a lead over it cannot be shown, and the clear
         // win over the other peer does not help.
         set_memory(a, 100), set_memory(c, 200);
       }, EngineStrength::less_memory, false},
      {"interval 16.0 against 16.9", [](Report& a, Report& c, Report& d) {
         // The peer's interval must be above 1.05 * 16.0 = 16.8, which 16.9 just is.
         a.scenes[0].averagePresentIntervalMs = 16.0, c.scenes[0].averagePresentIntervalMs = 16.9,
         d.scenes[0].averagePresentIntervalMs = 19;
       }, EngineStrength::more_fps, true},
      {"interval 16.0 against 16.7", [](Report& a, Report& c, Report& d) {
         // 16.7 stays below 16.8, so the slower peer at 19 makes no difference.
         a.scenes[0].averagePresentIntervalMs = 16.0, c.scenes[0].averagePresentIntervalMs = 16.7,
         d.scenes[0].averagePresentIntervalMs = 19;
       }, EngineStrength::more_fps, false},
      {"response 5 against 8 and 9", [](Report& a, Report& c, Report& d) {
         // Leads of 3 and 4 ms against needed margins of 0.8 and 0.9.
         set_response(a, 5), set_response(c, 8), set_response(d, 9);
       }, EngineStrength::quicker_response, true},
      {"one peer without input latency", [](Report& a, Report& c, Report&) {
         set_response(a, 5), set_response(c, 8);
       }, EngineStrength::quicker_response, false},
  };
  for (const auto& c : cases) {
    auto results = results_for(c.change);
    // Guards the index below; an entry dropped as unreadable would shift the engines.
    ASSERT_EQ(results.engines.size(), 3u) << c.name;
    const Engine& mine = results.engines[0];
    EXPECT_EQ(mine.engine, 1u);
    // Peers are counted by their conditions and sample count, so a peer that lacks a measurement
    // is still counted.
    EXPECT_EQ(mine.comparablePeers, 2u) << c.name;
    EXPECT_EQ(has(mine, c.strength), c.earned) << c.name;
  }
}

// The first engine is measured at another scale and so has no peers, while the other two still
// have each other.
TEST(RendererComparisonSummary, FiguresAndLonePeers) {
  auto results = results_for([](Report& a, Report& c, Report&) {
    a.scaleFactor = 2.0;  // alone in its conditions
    // Figures that would win easily, to show that they earn nothing without a peer.
    set_response(a, 1), set_memory(a, 1);
    set_response(c, 7);
    c.scenes[0].averagePresentIntervalMs = 12.5;
  });
  ASSERT_EQ(results.engines.size(), 3u);
  EXPECT_EQ(results.engines[0].comparablePeers, 0u);
  EXPECT_TRUE(results.engines[0].strengths.empty());
  const Engine& vulkan = results.engines[1];
  EXPECT_EQ(vulkan.engine, 4u);
  EXPECT_EQ(vulkan.adapterSelector, "gpu-c");
  // 1000 / 12.5 ms.
  EXPECT_DOUBLE_EQ(vulkan.fps, 80);
  EXPECT_DOUBLE_EQ(vulkan.typicalGapMs, 30);
  EXPECT_DOUBLE_EQ(vulkan.longestGapMs, 45);
  EXPECT_EQ(vulkan.responseMs, 7.0);
  EXPECT_FALSE(vulkan.memoryMib);
  EXPECT_EQ(vulkan.comparablePeers, 1u);
  // The response of 7 ms earns nothing, because the only peer has no response figure.
  EXPECT_EQ(vulkan.strengths, std::vector<EngineStrength>{EngineStrength::more_fps});
}

// Goes through no marker, the marker of another build and the matching marker, putting old files
// back before each write so that a leftover can be told from a new file.
TEST(RendererComparisonSummary, FileUnderTheMarkerOfThisBuildOnly) {
  platform::test::TempDir dir;
  // The backup has the summary's name with "bak" as its extension, which is the path the writer
  // deletes.
  const auto summary = dir.path() / kRendererSummaryFile, backup = dir.path() / "graphics-renderer-summary.bak";
  std::vector<GraphicsCalibrationAttemptRecord> attempts = {attempt(report("dx12", "gpu-a")),
                                                            attempt(report("vulkan", "gpu-c"))};
  auto old = [&] {
    ASSERT_TRUE(base::replace_file_atomically(summary, "old").has_value());
    ASSERT_TRUE(base::replace_file_atomically(backup, "old").has_value());
  };

  old();
  // Success is expected although nothing is written: a missing marker is not an error.
  ASSERT_TRUE(write_renderer_comparison_summary(dir.path(), test::kBuild, attempts).has_value());  // no marker
  EXPECT_FALSE(std::filesystem::exists(summary));
  EXPECT_FALSE(std::filesystem::exists(backup));

  auto other = three_engine_marker();
  other.selectedBuildId = "build-8";
  test::store_marker(dir.path(), other);
  old();
  ASSERT_TRUE(write_renderer_comparison_summary(dir.path(), test::kBuild, attempts).has_value());
  EXPECT_FALSE(std::filesystem::exists(summary));
  EXPECT_FALSE(std::filesystem::exists(backup));

  test::store_marker(dir.path(), three_engine_marker());
  // An empty list of attempts still gives a file, one with no engines. With two attempts, the
  // third engine of the marker has no report and gets no entry.
  for (const auto& list : {attempts, std::vector<GraphicsCalibrationAttemptRecord>{}}) {
    old();
    ASSERT_TRUE(write_renderer_comparison_summary(dir.path(), test::kBuild, list).has_value());
    EXPECT_NE(test::file_text(backup), "old");  // the writer keeps its own copy of the new summary
    auto parsed = parse_renderer_results(test::file_text(summary), test::kBuild, 11);
    ASSERT_TRUE(parsed) << test::file_text(summary);
    // Reading the file back must give the computed results unchanged, figures included.
    EXPECT_EQ(*parsed, renderer_comparison_results(three_engine_marker(), test::kBuild, list));
    EXPECT_EQ(parsed->engines.size(), list.size());
  }
}

}  // namespace
}  // namespace norva::launcher
