/*
 * Runs the calibration steps inside the test process, with discovery and measurement answered by
 * the fixture's scripts on a clock the tests can advance. A test sets adapters, costs, scripts or
 * write faults, calls calibrate, and then compares the returned profile with the statuses shown,
 * the runs asked for and the files in the data folder. The cases cover a whole calibration,
 * resuming, cancelling, running out of time and failing writes. Calling calibrate again without
 * emptying the data folder continues from what the previous call left there.
 */
#include "launcher/src/graphics/calibration/calibration_flow.h"

#include <gtest/gtest.h>

#include "launcher/src/graphics/calibration/aa_recovery.h"
#include "launcher/src/graphics/calibration/calibration_discovery.h"
#include "launcher/src/graphics/calibration/calibration_journal_resume.h"
#include "launcher/src/graphics/calibration/calibration_test_support.h"
#include "launcher/src/graphics/model/setup_marker_file.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/install/runtime_test_support.h"
#include "platform/fault_injection.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;
using test::gpu;
using Shown = test_hooks::ShownCalibrationStatus;

class CalibrationFlowTest : public test::CalibrationFixture {
 protected:
  void SetUp() override {
    CalibrationFixture::SetUp();
    adapters_[kBackendDx12] = {gpu("gpu-a")};
    adapters_[kBackendVulkan] = {gpu("gpu-b")};
  }
  // Runs one calibration with a fresh budget. The lists of runs and the recorded statuses are
  // emptied first, so they describe this call alone; the data folder and the cancel flag stay as
  // the test left them.
  base::Result<GraphicsBootProfile> calibrate(shared::Language language = shared::Language::english) {
    budget_ = make_calibration_budget(base::monotonic_now());
    measured_.clear();
    discovered_.clear();
    (void)test_hooks::take_shown_calibration_statuses();
    auto s = session(language);
    return run_calibration_session(*s);
  }
  void empty_data_folder() {
    (void)platform::remove_tree(data_);
    std::filesystem::create_directories(data_);
  }
  std::optional<GraphicsSetupMarker> marker() { return read_setup_marker_file(data_ / kSetupMarkerFile); }
  std::optional<GraphicsCalibrationJournal> journal() {
    return read_calibration_journal_file(data_ / kCalibrationJournalFile);
  }
  bool exists(std::string_view name) { return std::filesystem::exists(data_ / name); }

  // The expected statuses of the scripted machine: dx12@gpu-a and vulkan@gpu-b, vulkan measured
  // first on this build and day, dx12 chosen with 4x.
  static std::vector<Shown> expected_statuses(const CalibrationTexts& t) {
    std::vector<Shown> out{{std::string(t[CalibrationText::prepare]), 5}};
    const auto order = discovery_backend_order(std::nullopt, std::nullopt);
    // Each of the ten backends gets a status, even one whose package is missing and which isn't
    // asked. The index counts from 0 for the percentage and from 1 in the text, so k = 1 shows
    // 2/10.
    for (uint32_t k = 0; k < 10; ++k) {
      out.push_back({format_calibration_run_status(t, CalibrationText::discovery, order[k], k + 1, 10),
                     calibration_discovery_percent(k)});
    }
    // Both candidates run once per round, vulkan before dx12, and the repeats keep that order.
    out.push_back({format_calibration_run_status(t, CalibrationText::baseline, kBackendVulkan, 1, 2), 20});
    out.push_back({format_calibration_run_status(t, CalibrationText::baseline, kBackendDx12, 2, 2), 47});
    out.push_back({format_calibration_run_status(t, CalibrationText::repeat, kBackendVulkan, 1, 2), 76});
    out.push_back({format_calibration_run_status(t, CalibrationText::repeat, kBackendDx12, 2, 2), 79});
    out.push_back({std::string(t[CalibrationText::compare]), 84});
    // The ladder has two steps on the chosen backend: 1/2 measures 2x and 2/2 measures 4x.
    out.push_back({format_calibration_aa_status(
                       format_calibration_run_status(t, CalibrationText::antialiasing, kBackendDx12, 1, 2), 2),
                   86});
    out.push_back({format_calibration_aa_status(
                       format_calibration_run_status(t, CalibrationText::antialiasing, kBackendDx12, 2, 2), 4),
                   90});
    out.push_back({std::string(t[CalibrationText::compare]), 94});
    out.push_back({std::string(t[CalibrationText::validate]), 96});
    return out;
  }
};

TEST_F(CalibrationFlowTest, WholeCalibrationInEachLanguage) {
  for (auto language : {shared::Language::portuguese, shared::Language::english, shared::Language::spanish}) {
    // Without this the second language would start from the history and records of the first, and
    // the expected order and texts might not hold.
    empty_data_folder();
    auto profile = calibrate(language);
    ASSERT_TRUE(profile) << profile.error().to_string();
    EXPECT_EQ(profile->backend, kBackendDx12);
    EXPECT_EQ(profile->adapterSelector, "gpu-a");
    EXPECT_EQ(profile->aaSamples, 4u);
    const auto shown = test_hooks::take_shown_calibration_statuses();
    EXPECT_EQ(shown, expected_statuses(calibration_texts(language)));
    if (language == shared::Language::portuguese) {
      // One prepare, ten discoveries, two baselines, two repeats, compare, two ladder steps,
      // compare and validate make 20. Index 2 is thus the second discovery and index 16 the 2x
      // step.
      ASSERT_EQ(shown.size(), 20u);
      // The literal is split after \xA1 because the next letter, f, is a hexadecimal digit and
      // would otherwise be read as part of the escape.
      EXPECT_EQ(shown[2].status,
                "Identificando as GPUs dispon\xC3\xADveis para este modo gr\xC3\xA1"
                "fico...\nMotor 2 \xC2\xB7 2/10");
      EXPECT_EQ(shown[16].status,
                "Medindo o custo da suaviza\xC3\xA7\xC3\xA3o de bordas na GPU...\nMotor 1 \xC2\xB7 1/2 \xC2\xB7 2x");
      EXPECT_EQ(shown[19], (Shown{"Validando o modo escolhido no aplicativo real...", 96}));
    }
    using M = Measured;
    // Two baselines, two repeats at 1x, then 2x and 4x on the winner only.
    EXPECT_EQ(measured_, (std::vector<M>{{kBackendVulkan, "gpu-b", 1},
                                         {kBackendDx12, "gpu-a", 1},
                                         {kBackendVulkan, "gpu-b", 1},
                                         {kBackendDx12, "gpu-a", 1},
                                         {kBackendDx12, "gpu-a", 2},
                                         {kBackendDx12, "gpu-a", 4}}));
    // Without engine packages only the three backends that need none are asked.
    EXPECT_EQ(discovered_, (std::vector<GraphicsBackend>{kBackendDx12, kBackendVulkan, kBackendGl}));
    auto m = marker();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->selectionState, "measured");
    EXPECT_EQ(m->selectedAaSamples, 4u);
    EXPECT_TRUE(exists(kSelectionAuditFile));
    EXPECT_TRUE(exists(kAutomaticSelectionFile));
    EXPECT_TRUE(exists(kRendererSummaryFile));
    EXPECT_FALSE(exists(kCalibrationJournalFile));
    EXPECT_FALSE(exists(kCalibrationReportsFolder));
    // The key is the build and "backend@selector", so a baseline measured for another build
    // doesn't count as fresh.
    EXPECT_EQ(fresh_baseline_profiles().count({build_.buildId, "dx12@gpu-a"}), 1u);
  }
}

TEST_F(CalibrationFlowTest, ResumesTheJournalOfAnInterruptedCalibration) {
  // Created a minute ago, so the check on createdAtUnixMs can tell a journal that was continued
  // from a new one.
  GraphicsCalibrationJournal stored = new_calibration_journal(build_.buildId, base::now_unix_ms() - 60'000);
  // Of the stored entries the timeout must survive, the confirmed attempt must go, and the pending
  // run must come back as an interrupted attempt.
  stored.attempts.push_back({"vulkan", "gpu-b", "discrete", 1, "timeout", std::nullopt});
  stored.attempts.push_back({"gl", "gpu-c", "discrete", 1, "confirmed", std::nullopt});
  stored.pendingBackend = "dx12";
  stored.pendingAdapterSelector = "gpu-a";
  stored.pendingAdapterKind = "discrete";
  // Only the backup survived.
  ASSERT_TRUE(write_calibration_journal(backup_sibling(data_ / kCalibrationJournalFile), stored));

  std::optional<GraphicsCalibrationJournal> at_first_discovery;
  bool old_report_gone = false;
  discovery_script_ = [&](GraphicsBackend b) -> base::Result<GraphicsDiscoveryOutcome> {
    // Only the first call takes the snapshot, because the journal is rewritten as the discoveries
    // proceed.
    if (!at_first_discovery) {
      at_first_discovery = journal();
      old_report_gone = !std::filesystem::exists(data_ / kCalibrationReportsFolder / "dx12-gpu-a-1x.json");
    }
    const auto& adapters = adapters_[b];
    return make_discovery_outcome(b, adapters.empty() ? "no-adapter" : "available", std::nullopt, adapters.size(),
                                  adapters);
  };
  std::filesystem::create_directories(data_ / kCalibrationReportsFolder);
  test::write_file(data_ / kCalibrationReportsFolder, "dx12-gpu-a-1x.json", "{}");
  window_.state->cancel_requested = false;
  // The journal the steps after the start see is the cleaned one, already on disk.
  auto s = session();
  auto profile = run_calibration_session(*s);
  ASSERT_TRUE(profile) << profile.error().to_string();
  const auto shown = test_hooks::take_shown_calibration_statuses();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], (Shown{"Resuming pending graphics tests...", 5}));
  ASSERT_TRUE(at_first_discovery);
  const char* base_order[] = {"dx12", "native-d3d11", "native-direct2d", "native-skia-gpu", "vulkan",
                              "gl",   "dx11",         "dx11-efficient",  "dx11-fl10_1",     "dx11-fl10_0"};
  // At the first discovery no backend has answered yet, so the journal holds a "deferred"
  // placeholder for each of the ten, in base order.
  ASSERT_EQ(at_first_discovery->discoveries.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(at_first_discovery->discoveries[i],
              (GraphicsAdapterDiscoveryRecord{base_order[i], "deferred", std::nullopt, 0, 0}));
  }
  EXPECT_EQ(at_first_discovery->attempts, (std::vector<GraphicsCalibrationAttemptRecord>{
                                              {"vulkan", "gpu-b", "discrete", 1, "timeout", std::nullopt},
                                              {"dx12", "gpu-a", "discrete", 1, "interrupted", std::nullopt}}));
  // The pending run has moved into the attempts. If it stayed, the next resume would count the
  // same interruption twice.
  EXPECT_FALSE(at_first_discovery->pendingBackend);
  EXPECT_EQ(at_first_discovery->createdAtUnixMs, stored.createdAtUnixMs);
  EXPECT_TRUE(old_report_gone) << "an interrupted calibration's reports go before any run";
}

TEST_F(CalibrationFlowTest, JournalWriteFaultsBeforeAnyRun) {
  for (uint32_t index : {0u, 1u}) {  // the cleaned journal, then the one before discovery
    empty_data_folder();
    // Writes are counted from 0, and the one with this index fails.
    test_hooks::set_journal_write_fault(index);
    auto profile = calibrate();
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().to_string(), "journal write fault injected");
    EXPECT_TRUE(discovered_.empty());
    EXPECT_TRUE(measured_.empty());
    // A failed journal write is an error and not a deferral, so no marker may be left behind.
    EXPECT_FALSE(marker());
  }
}

TEST_F(CalibrationFlowTest, FailedLegacyChoiceLeavesTheCleanedJournal) {
  GraphicsCalibrationJournal stored = new_calibration_journal(build_.buildId, base::now_unix_ms() - 60'000);
  stored.pendingBackend = "dx12";
  stored.pendingAdapterSelector = "gpu-a";
  stored.pendingAdapterKind = "discrete";
  ASSERT_TRUE(write_calibration_journal(data_ / kCalibrationJournalFile, stored));
  // The preference cannot be written.
  const std::filesystem::path refused = temporary_sibling(data_ / kRendererPreferenceFile);
  platform::faults::ScopedFaultHook hook(platform::faults::fail_at(platform::faults::FaultPoint::create, refused,
                                                                   {5, base::OsErrorKind::access_denied, "injected"}));
  auto profile = calibrate();
  ASSERT_FALSE(profile);
  EXPECT_TRUE(discovered_.empty());
  auto left = journal();
  ASSERT_TRUE(left);
  EXPECT_EQ(
      left->attempts,
      (std::vector<GraphicsCalibrationAttemptRecord>{{"dx12", "gpu-a", "discrete", 1, "interrupted", std::nullopt}}));
  // The error comes before the second journal write, so what is on disk is the first one: the
  // pending run turned into an attempt, and placeholders for the discoveries.
  EXPECT_EQ(left->discoveries, discovery_placeholders());
}

TEST_F(CalibrationFlowTest, CancelDuringDiscoveryDefersAndKeepsTheJournal) {
  discovery_script_ = [&](GraphicsBackend b) -> base::Result<GraphicsDiscoveryOutcome> {
    window_.state->cancel_requested = true;  // the player closes the window during the first run
    return make_discovery_outcome(b, "deferred", std::nullopt, 0, {});
  };
  auto profile = calibrate();
  ASSERT_TRUE(profile) << profile.error().to_string();
  // The flag is seen before the second backend, so one discovery is the whole run. The call still
  // succeeds and leaves a deferred marker beside the journal.
  EXPECT_EQ(discovered_.size(), 1u);
  EXPECT_TRUE(measured_.empty());
  auto m = marker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->selectionState, "deferred");
  EXPECT_TRUE(journal());
  // calibrate doesn't reset this flag, so a test that sets it has to clear it.
  window_.state->cancel_requested = false;
}

TEST_F(CalibrationFlowTest, BaselineLimitAndCancelBetweenRuns) {
  {
    // Discovery runs until T + 150 s: the baseline limit is then the hard deadline, so one run of
    // 35 s still starts, and nothing after it.
    discovery_cost_ = 0s;
    discovery_script_ = [&](GraphicsBackend b) -> base::Result<GraphicsDiscoveryOutcome> {
      // The time goes by in the script alone, as discovery_cost_ is 0: dx12 and vulkan take 70 s
      // each and gl 10 s, 150 s together.
      clock_.advance(b == kBackendGl ? 10s : 70s);
      std::vector<GraphicsAdapterCandidate> found;
      // Two adapters, so that a second baseline run is waiting when the time is up. With one, a
      // count of 1 would prove nothing.
      if (b == kBackendGl) found = {gpu("gl-0"), gpu("gl-1")};
      return make_discovery_outcome(b, found.empty() ? "no-adapter" : "available", std::nullopt, found.size(), found);
    };
    // The first run takes the clock from 150 s to 185 s, and the second may then not start.
    measurement_cost_ = 35s;
    auto profile = calibrate();
    ASSERT_TRUE(profile) << profile.error().to_string();
    EXPECT_EQ(measured_.size(), 1u);
    EXPECT_EQ(marker()->selectionState, "deferred");
    EXPECT_TRUE(journal());
  }
  {
    empty_data_folder();
    // Without a script, discovery answers from adapters_ again, which gives the two candidates
    // from SetUp.
    discovery_script_ = nullptr;
    discovery_cost_ = 1s;
    measurement_cost_ = 8s;
    measurement_script_ = [&](const MeasurementRunRequest& request) -> base::Result<MeasurementRunResult> {
      // The run in progress still returns a confirmed report; the cancel shows only in the second
      // candidate not being started and in the deferred state.
      window_.state->cancel_requested = true;  // closed while the first baseline run is measured
      test::Report r = test::fast(test::report(std::string(backend_name(request.backend)), request.adapter->selector));
      return MeasurementRunResult{"confirmed", {ReportReadKind::report, r}, false};
    };
    auto profile = calibrate();
    window_.state->cancel_requested = false;
    ASSERT_TRUE(profile) << profile.error().to_string();
    EXPECT_EQ(measured_.size(), 1u);
    EXPECT_EQ(marker()->selectionState, "deferred");
    EXPECT_TRUE(journal());
  }
}

TEST_F(CalibrationFlowTest, FaultAtEachJournalWriteLeavesAResumableJournal) {
  // The profile of an undisturbed calibration is the measure for each recovery below.
  const auto clean_profile = calibrate();
  ASSERT_TRUE(clean_profile);
  const uint32_t writes = test_hooks::journal_writes_asked();
  // That makes 24 writes, numbered 0 to 23. The six runs are two baselines, two repeats and two
  // ladder steps.
  EXPECT_EQ(writes, 2u + 10u + 2u * 6u);  // start, ten backends, before and after each of six runs
  for (uint32_t index = 0; index < writes; ++index) {
    empty_data_folder();
    test_hooks::set_journal_write_fault(index);
    auto failed = calibrate();
    ASSERT_FALSE(failed) << index;
    // The fault has to be off before the second calibrate, which must be able to finish.
    test_hooks::set_journal_write_fault(std::nullopt);
    const auto left = journal();
    // When write 0 fails there may be no journal at all, and the next calibration simply starts
    // anew.
    if (index > 0) {
      ASSERT_TRUE(left) << index;
      EXPECT_TRUE(journal_is_resumable(*left, build_.buildId, base::now_unix_ms())) << index;
    }
    auto next = calibrate();
    ASSERT_TRUE(next) << index << ": " << next.error().to_string();
    // Wherever the first attempt broke off, the resumed calibration must reach the same profile as
    // the clean one.
    EXPECT_EQ(*next, *clean_profile) << index;
    EXPECT_EQ(marker()->selectionState, "measured") << index;
    EXPECT_FALSE(journal()) << index;
    // A run whose "after" write failed was pending on disk: it comes back as one interrupted
    // attempt, and the candidate is measured again.
    if (left && left->pendingBackend) {
      const Measured pending{*parse_backend_name(*left->pendingBackend), *left->pendingAdapterSelector,
                             left->pendingAaSampleCount.value_or(1)};
      // calibrate emptied measured_ at its start, so a match here can only come from the resumed
      // calibration.
      EXPECT_NE(std::find(measured_.begin(), measured_.end(), pending), measured_.end()) << index;
    }
  }
}

}  // namespace
}  // namespace norva::launcher
