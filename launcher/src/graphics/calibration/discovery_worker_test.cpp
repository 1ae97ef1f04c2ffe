/*
 * Checks discovery from both ends. The fixture's tests run run_discovery_worker with a scripted
 * worker that copies a prepared report, exits or hangs, and compare the word, counts and detail
 * that come back. The others call make_discovery_outcome and is_valid_discovery_outcome directly,
 * for text and adapter lists that are easier to build by hand than to get out of a run.
 */
#include "launcher/src/graphics/calibration/discovery_worker.h"

#include <gtest/gtest.h>

#include "base/json/record.h"
#include "launcher/src/graphics/calibration/worker_test_support.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Label and details are fixed because the filter and the validity check look only at selector,
// kind and the hardware flag.
GraphicsAdapterCandidate adapter(std::string selector, std::string kind, bool hardware = true) {
  GraphicsAdapterCandidate a;
  a.selector = std::move(selector);
  a.label = "GPU";
  a.details = "vendor 10de";
  a.kind = std::move(kind);
  a.hardwareAdapter = hardware;
  return a;
}

// Success and failure text are set separately so that a test can build reports that contradict
// themselves, such as a success with a failure detail.
GraphicsAdapterDiscoveryReport report(std::string backend, std::vector<GraphicsAdapterCandidate> adapters,
                                      std::optional<std::string> failure = std::nullopt, bool success = true) {
  return {2, 11, std::move(backend), success, std::move(failure), std::move(adapters)};
}

class DiscoveryWorkerTest : public test::WorkerFixture {
 protected:
  // The defaults leave plenty of time, so a case that is not about deadlines ends through what its
  // worker does.
  base::Result<GraphicsDiscoveryOutcome> run(GraphicsBackend backend, std::chrono::milliseconds duration = 20s,
                                             base::MonotonicTime hard = far_deadline()) {
    return run_discovery_worker(app_, data_, build_, backend, progress_, hard, duration);
  }
  // Stores the report as JSON and returns the text that goes after "copy " in a script.
  std::string prepared_report(const std::string& name, const GraphicsAdapterDiscoveryReport& r) {
    return prepared(name, json::to_json_checked(r).value());
  }
};

TEST_F(DiscoveryWorkerTest, RunsEndInTheirOutcome) {
  install_native_d3d11();
  const std::string luid = "dxgi-luid-00000000000000a1";
  // All seventeen share one selector. If repeats were dropped before the report was checked, they
  // would shrink to one adapter and pass as "available"; the expected "invalid-report" shows that
  // the check sees the full list.
  std::vector<GraphicsAdapterCandidate> seventeen(17, adapter(luid, "discrete"));
  struct Case {
    std::string name, steps, outcome;
    // Cases that leave these out expect zero counts, as an outcome without an accepted report
    // carries no adapters.
    uint32_t reported = 0, kept = 0;
    std::optional<std::string> detail = std::nullopt;
    std::chrono::milliseconds duration = 20s;
    // The run's deadline passes only once the worker has written its report.
    bool deadline_after_report = false;
  };
  const Case cases[] = {
      {"three-one-kept",
       "copy " +
           prepared_report("three.json", report("native-d3d11", {adapter("cpu-0", "cpu"), adapter(luid, "discrete"),
                                                                 adapter("x-1", "integrated", false)})) +
           " | exit 0",
       "available", 3, 1},
      // One adapter listed twice is one adapter.
      {"listed-twice",
       "copy " +
           prepared_report("twice.json",
                           report("native-d3d11", {adapter(luid, "discrete"), adapter(luid, "discrete")})) +
           " | exit 0",
       "available", 1, 1},
      {"only-cpu",
       "copy " + prepared_report("cpu.json", report("native-d3d11", {adapter("cpu-0", "cpu")})) + " | exit 0",
       "no-hardware-adapter", 1, 0},
      {"none", "copy " + prepared_report("none.json", report("native-d3d11", {})) + " | hang", "no-adapter", 0, 0},
      {"rejected",
       "copy " + prepared_report("rejected.json", report("native-d3d11", {}, "  no device ", false)) + " | exit 0",
       "worker-rejected", 0, 0, "no device"},
      // Controls in the worker's detail make the report invalid before any cleaning.
      {"rejected-with-controls",
       "copy " + prepared_report("controls.json", report("native-d3d11", {}, "\tno device\n", false)) + " | exit 0",
       "invalid-report"},
      {"success-with-detail", "copy " + prepared_report("both.json", report("native-d3d11", {}, "odd")) + " | exit 0",
       "invalid-report"},
      {"seventeen", "copy " + prepared_report("many.json", report("native-d3d11", seventeen)) + " | exit 0",
       "invalid-report"},
      {"seventeen-hang", "copy " + prepared_report("many.json", report("native-d3d11", seventeen)) + " | hang",
       "invalid-report", 0, 0, std::nullopt, 30min, true},
      {"other-backend", "copy " + prepared_report("dx12.json", report("dx12", {})) + " | exit 0", "invalid-report"},
      {"exit", "exit 3", "exit-3"},
      {"hang", "hang", "timeout", 0, 0, std::nullopt, 400ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case installs its own rule before its run; the three stars leave the remaining fields
    // of the match open.
    script("when discovery native-d3d11 * * * do " + c.steps + "\n");
    const auto timed_run = [&](std::chrono::milliseconds duration) { return run(kBackendNativeD3d11, duration); };
    // The report has to be complete before the run's deadline passes. If the deadline came first
    // there would be no file, and the outcome would be "timeout" instead of "invalid-report". The
    // size of the prepared file tells when the copy is whole.
    auto outcome = c.deadline_after_report
                       ? run_with_deadline_after_write(discovery_report_path(data_, kBackendNativeD3d11),
                                                       fs::file_size(prepared_ / "many.json"), c.duration, timed_run)
                       : timed_run(c.duration);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->backend, "native-d3d11");
    EXPECT_EQ(outcome->outcome, c.outcome);
    EXPECT_EQ(outcome->reportedAdapters, c.reported);
    EXPECT_EQ(outcome->hardwareAdapters, c.kept);
    // The count and the list are checked separately, since a caller may rely on either.
    EXPECT_EQ(outcome->adapters.size(), c.kept);
    EXPECT_EQ(outcome->detail, c.detail);
    std::error_code ec;
    // The report must be gone after every kind of ending, including the refused and the hanging
    // ones. The error_code overload keeps a failing lookup from throwing.
    EXPECT_FALSE(fs::exists(discovery_report_path(data_, kBackendNativeD3d11), ec));
  }
}

// One rule serves every run: each copies the prepared report named like its own.
TEST_F(DiscoveryWorkerTest, DataFolderWithNonAsciiNameAndReportsByName) {
  install_native_d3d11();
  // The bytes C3 A3 are one UTF-8 character. The name goes through path_from_utf8 because a plain
  // narrow string would be read in the system's code page on Windows.
  data_ = root_ / platform::path_from_utf8("Jo\xC3\xA3o");
  // copy-from picks the file by the name of the run's own report, so these two names must match
  // those from discovery_report_path.
  prepared_report("native-d3d11-adapters.json",
                  report("native-d3d11", {adapter("dxgi-luid-00000000000000a1", "discrete")}));
  prepared_report("native-direct2d-adapters.json", report("native-direct2d", {}));
  script("when discovery * * * * do copy-from " + platform::path_to_utf8(prepared_) + " | exit 0\n");
  auto d3d11 = run(kBackendNativeD3d11);
  auto direct2d = run(kBackendNativeDirect2d);
  ASSERT_TRUE(d3d11);
  ASSERT_TRUE(direct2d);
  EXPECT_EQ(d3d11->outcome, "available");
  EXPECT_TRUE(is_valid_discovery_outcome(kBackendNativeD3d11, *d3d11));
  EXPECT_EQ(direct2d->outcome, "no-adapter");
  // The first start belongs to the d3d11 run. The variable holds UTF-8 and is decoded before
  // comparing, which shows that the folder name reached the worker intact.
  EXPECT_EQ(platform::path_from_utf8(starts().at(0).env.at("NORVA_GRAPHICS_CALIBRATION_REPORT")),
            discovery_report_path(data_, kBackendNativeD3d11));
}

TEST_F(DiscoveryWorkerTest, HardDeadlinePassedStartsNothing) {
  // A worker started by mistake would hang, not finish quietly with a plausible outcome.
  script("when * * * * * do hang\n");
  // The present moment is enough as a deadline, because the check treats an equal time as passed.
  auto outcome = run(kBackendDx12, 20s, base::monotonic_now());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->outcome, "deferred");
  EXPECT_TRUE(starts().empty());
  std::error_code ec;
  // The missing data folder shows that the run returned before it prepared the report path.
  EXPECT_FALSE(fs::exists(data_, ec));
}

TEST_F(DiscoveryWorkerTest, DetailIsCleanedCutAndTrimmed) {
  struct Case {
    std::optional<std::string> given, expected;
  };
  // In the third case the tab, 7F, the pair C2 85 and the newline each become one blank, and
  // trimming removes those at the ends, leaving "a b c". Its literal is split because a hex escape
  // would otherwise take in the following b or c as further digits.
  const Case cases[] = {
      {std::string(600, 'a'), std::string(512, 'a')},
      {std::string(511, 'b') + "\xC3\xA9", std::string(511, 'b')},
      {" \ta\x7F"
       "b\xC2\x85"
       "c\n ",
       "a b c"},
      {"\t\n", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Two reported with an empty list shows that the reported count is the caller's, while the
    // hardware count comes from the list.
    auto made = make_discovery_outcome(kBackendVulkan, "worker-rejected", c.given, 2, {});
    EXPECT_EQ(made.detail, c.expected);
    EXPECT_EQ(made.backend, "vulkan");
    EXPECT_EQ(made.reportedAdapters, 2u);
    EXPECT_EQ(made.hardwareAdapters, 0u);
  }
}

TEST(DiscoveryOutcomeValidity, AdaptersOnlyForVolatileSelectorsAndNeverTwice) {
  const auto with = [](GraphicsBackend backend, std::string word, std::vector<GraphicsAdapterCandidate> adapters) {
    return make_discovery_outcome(backend, word, std::nullopt, adapters.size(), std::move(adapters));
  };
  struct Case {
    const char* name;
    GraphicsBackend backend;
    GraphicsDiscoveryOutcome outcome;
    bool valid;
  };
  // The dx12 and d3d11 cases with one adapter differ only in the backend, so the selector rule
  // alone decides them. The "cpu" adapter gets into its outcome because make_discovery_outcome
  // does not filter, which leaves the refusal to the validity check.
  const Case cases[] = {
      {"dx12-none", kBackendDx12, with(kBackendDx12, "no-adapter", {}), true},
      {"dx12-one", kBackendDx12, with(kBackendDx12, "available", {adapter("dxgi-luid-00000000000000a1", "discrete")}),
       false},
      {"d3d11-one", kBackendNativeD3d11,
       with(kBackendNativeD3d11, "available", {adapter("dxgi-luid-00000000000000a1", "discrete")}), true},
      {"d3d11-case-twins", kBackendNativeD3d11,
       with(kBackendNativeD3d11, "available",
            {adapter("dxgi-luid-00000000000000a1", "discrete"), adapter("dxgi-luid-00000000000000A1", "discrete")}),
       false},
      {"cpu-kept", kBackendNativeD3d11,
       with(kBackendNativeD3d11, "available", {adapter("dxgi-luid-00000000000000a1", "cpu")}), false},
      {"other-backend", kBackendVulkan, with(kBackendDx12, "no-adapter", {}), false},
      {"other-word", kBackendDx12, with(kBackendDx12, "timeout", {}), false},
  };
  // The backend passed in is the one the caller expects; in "other-backend" the outcome was made
  // for dx12 and is checked as vulkan.
  for (const Case& c : cases) EXPECT_EQ(is_valid_discovery_outcome(c.backend, c.outcome), c.valid) << c.name;
}

}  // namespace
}  // namespace norva::launcher
