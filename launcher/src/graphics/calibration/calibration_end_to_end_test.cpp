// Whole calibrations in a process of their own, with the stand-in client as every worker.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/calibration/calibration_discovery.h"
#include "launcher/src/graphics/calibration/calibration_journal_resume.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/calibration/worker_test_support.h"
#include "launcher/src/graphics/model/setup_marker_file.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "launcher/src/graphics/records/calibration_report_file.h"
#include "launcher/src/graphics/records/discovery_report.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/process.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kNativeSelector = "dxgi-luid-00000000000000a1";

// One adapter of the pretended machine. Its selector goes into the discovery answer and into the
// names of the prepared measurement reports, so a changed selector must change in both or the
// worker finds no answer.
struct Adapter {
  GraphicsBackend backend;
  std::string selector;
  std::string kind;
};

// Each test sets up worker answers, starts the calibration in a driver process and judges it from
// outside: by the lines of the result file, the files left in the data folder and the log of
// worker starts. SetUp prepares an answer for three adapters, script_with decides how workers
// behave, and drive or start_driver runs one calibration. The start log keeps growing across the
// calibrations of one test, so a test that runs several notes the count before each.
class CalibrationEndToEndTest : public test::WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    // Adds the native engine package, which is why native-d3d11 and native-direct2d are among the
    // backends asked later. Without it only dx12, vulkan and gl would be.
    install_native_d3d11();
    adapters_ = {{kBackendDx12, "dx12-gpu-a", "discrete"},
                 {kBackendNativeD3d11, std::string(kNativeSelector), "discrete"},
                 {kBackendVulkan, "vk-gpu-b", "integrated"}};
    // Every worker copies its answer from the prepared folder, by the name of its report.
    for (const auto& a : adapters_) {
      GraphicsAdapterCandidate c;
      c.selector = a.selector;
      c.label = "GPU";
      c.details = "vendor 10de";
      c.kind = a.kind;
      c.hardwareAdapter = true;
      GraphicsAdapterDiscoveryReport found{2, 11, std::string(backend_name(a.backend)), true, std::nullopt, {c}};
      // The name is computed by the same function the launcher uses for the report path, so the
      // prepared file matches what a worker is asked to write.
      prepared(platform::path_to_utf8(discovery_report_path(data_, a.backend).filename()),
               json::to_json_checked(found).value());
      // One report per sample count: 1 serves the baseline and the repeats, 2 and 4 serve the
      // antialiasing ladder.
      for (uint32_t samples : {1u, 2u, 4u}) {
        // The adapters get the same fast report, so the tests don't fix which one wins but read
        // the winner from the profile line.
        test::Report r = test::fast(test::report(std::string(backend_name(a.backend)), a.selector));
        r.adapterKind = a.kind;
        r.sampleCount = samples;
        prepared(platform::path_to_utf8(calibration_report_path(data_, a.backend, a.selector, samples).filename()),
                 calibration_report_to_json(r));
      }
    }
  }

  // The rules first, then every other worker answers from the prepared folder.
  void script_with(const std::string& rules) {
    // The catch-all is appended straight after the rules, so each rule passed in must end with its
    // own newline. The five fields of a rule are mode, backend, selector, samples and the number
    // of the start.
    script(rules + "when * * * * * do copy-from " + platform::path_to_utf8(prepared_) + " | exit 0\n");
  }

  struct Run {
    std::vector<std::string> lines;  // of the result file
    // Stays empty when the driver had to be killed, so a comparison with 0 fails then as well.
    std::optional<uint32_t> exitCode;
  };
  // Starts the driver and returns at once; the caller owns the process and has to wait for it or
  // kill it. The arguments are positional.
  platform::StartedProcess start_driver(const fs::path& result, std::optional<fs::path> cancel = std::nullopt) {
    std::vector<std::string> args = {platform::path_to_utf8(app_),
                                     platform::path_to_utf8(data_),
                                     build_.version,
                                     build_.buildId,
                                     build_.relativeDir,
                                     build_.entrypoint,
                                     platform::path_to_utf8(result)};
    // The cancel path is optional and therefore comes last, which leaves the places of the others
    // unchanged.
    if (cancel) args.push_back(platform::path_to_utf8(*cancel));
    auto started = platform::start_process({.program = NORVA_CALIBRATION_DRIVER_EXE, .arguments = args});
    EXPECT_TRUE(started) << started.error().to_string();
    return std::move(*started);
  }
  Run drive(std::optional<fs::path> cancel = std::nullopt) {
    // A new name for each call, result-1.txt, then result-2.txt, so one run can't be judged by the
    // lines of an earlier one.
    const fs::path result = root_ / ("result-" + std::to_string(++runs_) + ".txt");
    auto started = start_driver(result, cancel);
    Run run;
    auto code = started.process.wait_until(base::monotonic_now() + 120s);
    // The outer value is empty when the wait itself failed, the inner one when the driver was
    // still running after 120 s. Both end in a kill, so that no driver goes on writing into the
    // data folder after the test.
    if (!code || !*code) {
      started.process.kill_and_wait();
      ADD_FAILURE() << "the driver did not end";
      return run;
    }
    run.exitCode = **code;
    // Read only once the driver has ended, when no further line can be added.
    std::ifstream in(result);
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
  }
  // Waits (at most 30 s) for the start log to hold `count` starts.
  bool wait_for_starts(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (starts().size() >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Turns a logged start into one comparable line, such as "discovery dx12" or "measure vulkan
  // vk-gpu-b 1". A discovery has no adapter yet, so selector and samples are left out; a field
  // missing from the log becomes an empty string.
  static std::string describe(const test::LoggedStart& s) {
    auto get = [&](const char* k) {
      auto it = s.fields.find(k);
      return it == s.fields.end() ? std::string() : it->second;
    };
    return get("mode") + " " + get("backend") +
           (get("mode") == "discovery" ? "" : " " + get("selector") + " " + get("samples"));
  }
  // Passing the earlier size of the log as `from` leaves out the starts of previous calibrations.
  // A value past the end gives an empty list.
  std::vector<std::string> described(size_t from = 0) {
    std::vector<std::string> out;
    auto all = starts();
    for (size_t i = from; i < all.size(); ++i) out.push_back(describe(all[i]));
    return out;
  }
  bool exists(std::string_view name) { return fs::exists(data_ / name); }
  std::optional<GraphicsCalibrationJournal> journal() {
    return read_calibration_journal_file(data_ / kCalibrationJournalFile);
  }
  // Best effort: only POSIX lets us end a process we did not start.
  void kill_worker(const test::LoggedStart& s) {
    // The driver started the worker, so the test holds no handle to it and goes by the pid in the
    // worker's log entry.
    if (auto opened = platform::open_process(static_cast<uint32_t>(std::stoul(s.fields.at("pid"))))) {
      (void)opened->terminate(1);
    }
  }

  std::vector<Adapter> adapters_;
  int runs_ = 0;
};

// The number starts after the seven characters of "status ", and stoul stops at the first
// character that is no digit: "status 47 text" gives 47. Lines of another type, such as the final
// profile, are skipped.
std::vector<uint32_t> percents(const std::vector<std::string>& lines) {
  std::vector<uint32_t> out;
  for (const auto& l : lines) {
    if (l.starts_with("status ")) out.push_back(static_cast<uint32_t>(std::stoul(l.substr(7))));
  }
  return out;
}

bool is_resume_status(const std::string& line) {
  // The driver picks its language from the user's settings, which the test doesn't control, so the
  // text may be in any of the three.
  for (auto language : {shared::Language::portuguese, shared::Language::english, shared::Language::spanish}) {
    if (line == "status 5 " + std::string(calibration_texts(language)[CalibrationText::resume])) return true;
  }
  return false;
}

TEST_F(CalibrationEndToEndTest, CalibratesThreeAdaptersInOrder) {
  script_with("");
  const auto run = drive();
  ASSERT_EQ(run.exitCode, 0u);
  ASSERT_FALSE(run.lines.empty());
  const std::string profile = run.lines.back();
  ASSERT_TRUE(profile.starts_with("profile ")) << profile;

  // Discovery of the backends whose engines are present, then one baseline run per adapter in
  // today's order, two repeats at 1x, and the ladder on the chosen adapter.
  std::vector<GraphicsCalibrationCandidate> order;
  for (const auto& a : adapters_) order.push_back(test::calibration_candidate(a.backend, a.selector, a.kind));
  // Computes the expected order with the launcher's own function. The run sequence is 0 because
  // the data folder holds no history yet, and the two empty values stand for no functional profile
  // and no preferred engine.
  order_calibration_candidates(order, build_.buildId, candidate_rotation_seed(base::now_unix_ms(), 0), std::nullopt,
                               std::nullopt);
  std::vector<std::string> expected = {"discovery dx12", "discovery native-d3d11", "discovery native-direct2d",
                                       "discovery vulkan", "discovery gl"};
  for (const auto& c : order)
    expected.push_back("measure " + std::string(backend_name(c.backend)) + " " + c.adapter.selector + " 1");
  const auto seen = described();
  // Five discoveries and three baseline runs make the 8 expected lines; two repeats and two ladder
  // steps bring the log to 12.
  ASSERT_EQ(seen.size(), expected.size() + 4) << ::testing::PrintToString(seen);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected);
  // Entries 8 and 9 are the repeats. Only their sample count is checked, since which candidates
  // get repeated depends on the measurements.
  EXPECT_TRUE(seen[8].ends_with(" 1") && seen[9].ends_with(" 1")) << seen[8] << seen[9];
  // Cuts the eight characters of "profile " and the sample count after the last space: "profile
  // dx12@dx12-gpu-a 4" gives "dx12@dx12-gpu-a".
  const std::string chosen = profile.substr(8, profile.rfind(' ') - 8);  // "<backend>@<selector>"
  const std::string ladder =
      "measure " + chosen.substr(0, chosen.find('@')) + " " + chosen.substr(chosen.find('@') + 1);
  EXPECT_EQ(seen[10], ladder + " 2");
  EXPECT_EQ(seen[11], ladder + " 4");
  EXPECT_TRUE(profile.ends_with(" 4")) << profile;

  const auto bar = percents(run.lines);
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.front(), 5u);
  EXPECT_EQ(bar.back(), 96u);
  // Equal neighbours pass, so two statuses may share a percentage, but the bar may not go back.
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));

  auto marker = read_setup_marker_file(data_ / kSetupMarkerFile);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->selectionState, "measured");
  EXPECT_TRUE(exists(kSelectionAuditFile));
  EXPECT_TRUE(exists(kAutomaticSelectionFile));
  EXPECT_TRUE(exists(kRendererSummaryFile));
  // A finished calibration has to remove its journal, or the next one would take it for an
  // interrupted run and resume it.
  EXPECT_FALSE(exists(kCalibrationJournalFile));
  EXPECT_FALSE(exists(kCalibrationReportsFolder));
}

// A worker that lists one adapter twice: the adapter is one candidate, measured as one, and the
// marker the calibration leaves passes the load (repeated evidence or bindings would not).
TEST_F(CalibrationEndToEndTest, AnAdapterListedTwiceIsOneCandidate) {
  GraphicsAdapterCandidate c;
  c.selector = std::string(kNativeSelector);
  c.label = "GPU";
  c.details = "vendor 10de";
  c.kind = "discrete";
  c.hardwareAdapter = true;
  // With a binding present, treating the two entries as separate candidates would also repeat the
  // binding in the marker.
  c.deviceBinding = DeviceBinding{"PCI\\VEN_10DE&DEV_2504", "31.0.15.3623", "NVIDIA GeForce RTX 3060"};
  GraphicsAdapterDiscoveryReport twice{2, 11, "native-d3d11", true, std::nullopt, {c, c}};
  // Same file name as the answer from SetUp, so this has to be in place before the driver starts.
  prepared(platform::path_to_utf8(discovery_report_path(data_, kBackendNativeD3d11).filename()),
           json::to_json_checked(twice).value());
  script_with("");
  const auto run = drive();
  ASSERT_EQ(run.exitCode, 0u);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(run.lines.back().starts_with("profile ")) << run.lines.back();

  // Five discoveries, one baseline run per adapter, two repeats and the ladder: as with three
  // adapters listed once each.
  const auto seen = described();
  EXPECT_EQ(seen.size(), 12u) << ::testing::PrintToString(seen);
  const std::string baseline = "measure native-d3d11 " + std::string(kNativeSelector) + " 1";
  // Looks at the first eight starts only, the discoveries and baselines, because a repeat may
  // measure the same adapter at 1x again. The min keeps the range inside a log that came out
  // shorter.
  EXPECT_EQ(std::count(seen.begin(), seen.begin() + std::min<size_t>(seen.size(), 8), baseline), 1)
      << ::testing::PrintToString(seen);

  // Goes through load_setup_marker because its checks are the point here; when it refuses the
  // marker, the message shows the file's text.
  const auto marker = load_setup_marker(data_);
  ASSERT_TRUE(marker.has_value()) << read_record_text(data_ / kSetupMarkerFile, 1 << 20).value_or("(none)");
  EXPECT_EQ(marker->selectionState, "measured");
  EXPECT_EQ(std::count_if(marker->qualifiedProfiles.begin(), marker->qualifiedProfiles.end(),
                          [](const auto& e) { return e.adapterSelector == kNativeSelector; }),
            1);
}

TEST_F(CalibrationEndToEndTest, AWorkerThatTakesTheProcessDownTwiceIsSkipped) {
  const std::string target = "measure vulkan vk-gpu-b 1";
  // Long enough to be killed in; a worker the platform cannot end for us goes by itself.
  script_with("when measure vulkan vk-gpu-b 1 * do sleep 5000\n");
  for (int death = 1; death <= 2; ++death) {
    // The second round must wait for its own start of the target, not find the one logged in the
    // first.
    const size_t before = starts().size();
    auto started = start_driver(root_ / "killed.txt");
    bool reached = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!reached && std::chrono::steady_clock::now() < deadline) {
      const auto seen = described(before);
      reached = std::find(seen.begin(), seen.end(), target) != seen.end();
      if (!reached) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(reached) << death;
    // The driver goes first: if the worker died before it, the driver could still record the
    // outcome and clear the pending run that the test wants to find.
    started.process.kill_and_wait();
    kill_worker(starts().back());
    auto left = journal();
    ASSERT_TRUE(left) << death;
    // The journal names the run before its worker starts, which is how a later launch knows what
    // was being measured when the process died.
    EXPECT_EQ(left->pendingBackend, "vulkan") << death;
    EXPECT_EQ(left->pendingAdapterSelector, "vk-gpu-b") << death;
  }
  // What the next calibration starts from: two "interrupted" attempts of the candidate.
  const auto resumed = start_calibration_journal(data_, build_.buildId, base::now_unix_ms());
  const GraphicsCalibrationAttemptRecord interrupted{"vulkan", "vk-gpu-b",    "integrated",
                                                     1,        "interrupted", std::nullopt};
  EXPECT_EQ(std::count(resumed.attempts.begin(), resumed.attempts.end(), interrupted), 2);

  const size_t before = starts().size();
  const auto run = drive();
  ASSERT_EQ(run.exitCode, 0u);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(is_resume_status(run.lines.front())) << run.lines.front();
  const auto seen = described(before);
  // One interruption still let the second round try the candidate; after two it isn't started
  // again, and the calibration finishes with the other adapters.
  EXPECT_EQ(std::find(seen.begin(), seen.end(), target), seen.end()) << ::testing::PrintToString(seen);
  EXPECT_TRUE(run.lines.back().starts_with("profile ")) << run.lines.back();
  EXPECT_FALSE(exists(kCalibrationJournalFile));
}

TEST_F(CalibrationEndToEndTest, CancelDefersKeepsTheJournalAndTheNextCalibrationResumes) {
  // Five discoveries come first: the first baseline run fails, the second hangs until cancelled.
  script_with("when measure * * 1 6 do exit 3\nwhen measure * * 1 7 do hang\n");
  const fs::path cancel = root_ / "cancel";
  const fs::path result = root_ / "cancelled.txt";
  auto started = start_driver(result, cancel);
  // Seven starts are the five discoveries, the baseline run that fails and the one that hangs, so
  // the cancel arrives while a worker is running.
  ASSERT_TRUE(wait_for_starts(7));
  { std::ofstream(cancel) << "close"; }
  auto code = started.process.wait_until(base::monotonic_now() + 60s);
  ASSERT_TRUE(code && *code);
  // A cancelled calibration is a result and not an error: the driver ends with 0 and the marker
  // says "deferred".
  EXPECT_EQ(**code, 0u);
  auto marker = read_setup_marker_file(data_ / kSetupMarkerFile);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->selectionState, "deferred");
  auto left = journal();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->attempts.size(), 2u);
  EXPECT_EQ(left->attempts[0].outcome, "exit-3");
  EXPECT_EQ(left->attempts[1].outcome, "deferred");  // killed by the cancel, not by its deadline
  EXPECT_EQ(starts().size(), 7u);                    // nothing ran after the cancel

  const auto run = drive();
  ASSERT_EQ(run.exitCode, 0u);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(is_resume_status(run.lines.front())) << run.lines.front();
  marker = read_setup_marker_file(data_ / kSetupMarkerFile);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->selectionState, "measured");
  EXPECT_FALSE(exists(kCalibrationJournalFile));
}

}  // namespace
}  // namespace norva::launcher
