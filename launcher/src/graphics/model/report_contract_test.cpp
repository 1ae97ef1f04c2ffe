/*
 * Exercises the report contract in two ways: a table of small changes to a passing report, and
 * direct calls of the scene helpers. Each table row starts from a fresh successful or failed
 * report, applies its change and compares the verdict with the expected one. The two unchanged
 * base reports are rows themselves, so a refusal elsewhere can be traced to the row's change or
 * its expected backend and sample count. The second test alters one scene list and one name set
 * step by step, so the order of its statements matters.
 */
#include "launcher/src/graphics/model/report_contract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "launcher/src/graphics/model/report_test_support.h"

namespace norva::launcher {
namespace {

using Change = std::function<void(GraphicsCalibrationReport&)>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t k = 0; k < times; ++k) out += piece;
  return out;
}

// One row of the table. Limits are mostly covered by a pair of rows, one at the last accepted
// value and one just past it, as with 180000 and 180001 ms elapsed.
struct ContractCase {
  const char* name;
  bool failed_run;  // start from the failed report instead of the successful one
  Change change;
  bool keeps;
  // This and the sample count are what the caller expects, not what the report says. A row changes
  // the report's own values through its change function, so the two sides can be made to disagree.
  GraphicsBackend backend = kBackendDx12;
  uint32_t samples = 1;
};

TEST(ReportContract, Table) {
  // U+00E9 in UTF-8, a printable character, so the rows built from it turn on length alone.
  const std::string e_acute = "\xC3\xA9";
  const ContractCase cases[] = {
      {"successful base", false, [](auto&) {}, true},
      {"failed base", true, [](auto&) {}, true},
      {"schema 3", false, [](auto& r) { r.schemaVersion = 3; }, false},
      {"calibration 10", false, [](auto& r) { r.calibrationVersion = 10; }, false},
      {"suite 2", false, [](auto& r) { r.workloadSuiteVersion = 2; }, false},
      {"elapsed 180000", false, [](auto& r) { r.elapsedMs = 180000; }, true},
      {"elapsed 180001", false, [](auto& r) { r.elapsedMs = 180001; }, false},
      {"elapsed 180001 failed", true, [](auto& r) { r.elapsedMs = 180001; }, false},
      {"scene elapsed 60000", false, [](auto& r) { r.scenes[1].elapsedMs = 60000; }, true},
      {"scene elapsed 60001", false, [](auto& r) { r.scenes[1].elapsedMs = 60001; }, false},
      {"backend other case", false, [](auto& r) { r.backend = "DX12"; }, false},
      {"backend of another code", false, [](auto&) {}, false, kBackendVulkan},
      {"sample count 3 expected 3", false, [](auto& r) { r.sampleCount = 3; }, false, kBackendDx12, 3},
      {"sample count 2 expected 4", false, [](auto& r) { r.sampleCount = 2; }, false, kBackendDx12, 4},
      {"sample count 4 expected 4", false, [](auto& r) { r.sampleCount = 4; }, true, kBackendDx12, 4},
      {"category incomplete on success", false, [](auto& r) { r.failureCategory = "incomplete"; }, true},
      {"category other case", false, [](auto& r) { r.failureCategory = "Incomplete"; }, false},
      {"category other case failed", true, [](auto& r) { r.failureCategory = "Device-or-renderer"; }, false},
      {"failed without detail", true, [](auto& r) { r.failureDetail.reset(); }, false},
      {"successful with detail", false, [](auto& r) { r.failureDetail = "x"; }, false},
      // 256 two-byte characters are 512 bytes; one more byte is too long.
      {"detail 512 bytes", true, [&](auto& r) { r.failureDetail = repeat(e_acute, 256); }, true},
      {"detail 513 bytes", true, [&](auto& r) { r.failureDetail = repeat(e_acute, 256) + "a"; }, false},
      {"detail U+007F", true, [](auto& r) { r.failureDetail = "a\x7F"; }, false},
      {"detail U+0085", true, [](auto& r) { r.failureDetail = "a\xC2\x85"; }, false},
      {"detail U+009F", true, [](auto& r) { r.failureDetail = "a\xC2\x9F"; }, false},
      {"detail U+00A0", true, [](auto& r) { r.failureDetail = "a\xC2\xA0"; }, true},
      {"detail tab", true, [](auto& r) { r.failureDetail = "a\tb"; }, false},
      {"detail empty", true, [](auto& r) { r.failureDetail = ""; }, true},
      {"label 257 bytes", false, [](auto& r) { r.adapterLabel = std::string(257, 'l'); }, false},
      {"details 1024 bytes", false, [](auto& r) { r.adapterDetails = std::string(1024, 'd'); }, true},
      {"details 1025 bytes", false, [](auto& r) { r.adapterDetails = std::string(1025, 'd'); }, false},
      {"selector 160", false, [](auto& r) { r.adapterSelector = std::string(160, 's'); }, true},
      {"selector 161", false, [](auto& r) { r.adapterSelector = std::string(161, 's'); }, false},
      {"selector empty", false, [](auto& r) { r.adapterSelector = ""; }, false},
      {"selector slash", false, [](auto& r) { r.adapterSelector = "a/b"; }, false},
      {"kind Discrete", false, [](auto& r) { r.adapterKind = "Discrete"; }, false},
      {"confidence 0", false, [](auto& r) { r.confidence = 0; }, true},
      {"confidence 1", false, [](auto& r) { r.confidence = 1; }, true},
      {"confidence NaN", false, [](auto& r) { r.confidence = kNaN; }, false},
      {"scene confidence 1.5", false, [](auto& r) { r.scenes[0].confidence = 1.5; }, false},
      {"negative zero timing", false,
       [](auto& r) {
         // Negative zero compares equal to zero and so passes value >= 0, at report level here and
         // at scene level below. The next row shows that the smallest negative number does not.
         r.averageFrameMs = -0.0;
         r.scenes[2].cpuActiveAverageMs = -0.0;
       },
       true},
      {"negative subnormal", false, [](auto& r) { r.uploadCpuAverageMs = -std::numeric_limits<double>::denorm_min(); },
       false},
      {"infinite failed timing", true, [](auto& r) { r.sceneTransitionMaxMs = INFINITY; }, false},
      {"p95 above p99", false, [](auto& r) { r.p95FrameMs = 26; }, false},
      {"hitches equal presented", false, [](auto& r) { r.hitchFrames = r.presentedFrames; }, false},
      {"no frames no hitches", false,
       [](auto& r) {
         // The hitch limit for 0 frames is 0, so 0 hitches fit. The contract does not compare this
         // total with the scenes' own frame counts; the frame limits in report_judgements.cpp are
         // what demand a minimum.
         r.presentedFrames = 0;
         r.hitchFrames = 0;
       },
       true},
      {"scene hitches equal presented", false, [](auto& r) { r.scenes[0].hitchFrames = 200; }, false},
      {"retried above contaminated", false, [](auto& r) { r.retriedBlocks = 1; }, false},
      {"scale factor 0", false, [](auto& r) { r.scaleFactor = 0; }, false},
      {"width 0", false, [](auto& r) { r.targetWidth = 0; }, false},
      {"environment counters at samples", false,
       [](auto& r) {
         // Counters equal to the number of samples are allowed. The following row goes one higher,
         // to 11, and must be refused.
         r.environment.contaminatedSamples = r.environment.cpuBusySamples = r.environment.memoryPressureSamples = 10;
       },
       true},
      {"environment counter above samples", false, [](auto& r) { r.environment.cpuBusySamples = 11; }, false},
      {"percent 100", false, [](auto& r) { r.environment.maxSystemCpuPercent = 100; }, true},
      {"percent above 100", false, [](auto& r) { r.environment.maxMemoryLoadPercent = std::nextafter(100.0, 200.0); },
       false},
      {"percent above 100 failed", true, [](auto& r) { r.environment.maxMemoryLoadPercent = 150; }, true},
      {"gpu partly present", false,
       [](auto& r) {
         // The three values are in ascending order, so it is the missing maximum that gets the
         // scene refused.
         r.scenes[0].gpuAverageMs = 1;
         r.scenes[0].gpuP95Ms = 2;
         r.scenes[0].gpuP99Ms = 3;
       },
       false},
      {"gpu all present", false,
       [](auto& r) {
         // The same values with the fourth added now pass, and p99 equal to the maximum shows that
         // ties are allowed.
         r.scenes[0].gpuAverageMs = 1;
         r.scenes[0].gpuP95Ms = 2;
         r.scenes[0].gpuP99Ms = 3;
         r.scenes[0].gpuMaxMs = 3;
       },
       true},
      {"attempts 0", false,
       [](auto& r) {
         // The clean blocks are cleared as well; otherwise the test of clean blocks against
         // attempts would refuse the scene even without the rule on zero attempts.
         r.scenes[2].attempts = 0;
         r.scenes[2].cleanBlocks = 0;
       },
       false},
      {"blocks above attempts", false, [](auto& r) { r.scenes[2].contaminatedBlocks = 1; }, false},
      {"blocks saturate", false, [](auto& r) { r.scenes[2].contaminatedBlocks = UINT32_MAX; }, false},
      {"repeated scene", false, [](auto& r) { r.scenes[2].name = "gameplay"; }, false},
      {"two scenes", false, [](auto& r) { r.scenes.pop_back(); }, false},
      {"scenes reordered", false, [](auto& r) { std::swap(r.scenes[0], r.scenes[2]); }, true},
      {"failed without scenes", true, [](auto& r) { r.scenes.clear(); }, true},
      {"failed with three hubUi", true,
       [](auto& r) {
         // A successful report with these names would fail as repeated and incomplete, while the
         // basic check for failed reports looks at one scene at a time.
         for (auto& s : r.scenes) s.name = "hubUi";
       },
       true},
      {"failed with four scenes", true, [](auto& r) { r.scenes.push_back(r.scenes[0]); }, false},
      {"failed with unknown scene", true, [](auto& r) { r.scenes[1].name = "menu"; }, false},
  };
  for (const ContractCase& c : cases) {
    // Built anew for each row, so no change leaks into the next one.
    auto report = c.failed_run ? test::failed_report() : test::qualified_report();
    c.change(report);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row it was.
    EXPECT_EQ(report_meets_contract(report, c.backend, c.samples), c.keeps) << c.name;
  }
}

TEST(ReportContract, SceneNameChecks) {
  auto scenes = test::qualified_report().scenes;
  std::set<std::string> names;
  // Fills the name set that the next expectation reads, so these two cannot be swapped.
  EXPECT_TRUE(scenes_valid_and_unique(scenes, names));
  EXPECT_TRUE(scenes_include_required_names(names));
  EXPECT_FALSE(scene_name_not_exactly_once(scenes));
  // An empty set lacks the required names, and in the empty list below they occur zero times
  // rather than once.
  EXPECT_FALSE(scenes_include_required_names({}));
  EXPECT_TRUE(scene_name_not_exactly_once({}));

  // Repeats one of the first two names and at the same time removes a required one.
  scenes[2].name = "hubUi";
  // Without this the first scene would already collide with a name left from the earlier call, and
  // the comparison of the set below would fail.
  names.clear();
  EXPECT_FALSE(scenes_valid_and_unique(scenes, names));
  // The names accepted before the repeated one stay in the set even though the call failed.
  EXPECT_EQ(names, (std::set<std::string>{"gameplay", "hubUi"}));
  EXPECT_TRUE(scene_name_not_exactly_once(scenes));
  // The same list that fails the uniqueness check passes the basic one, until the NaN below breaks
  // a timing.
  EXPECT_TRUE(scenes_pass_basic_check(scenes));
  scenes[1].averageFrameMs = kNaN;
  EXPECT_FALSE(scenes_pass_basic_check(scenes));
  // An empty list passes, which is what lets a failed report come without scenes.
  EXPECT_TRUE(scenes_pass_basic_check({}));
}

}  // namespace
}  // namespace norva::launcher
