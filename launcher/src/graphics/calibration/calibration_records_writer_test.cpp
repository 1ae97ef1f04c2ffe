/*
 * Runs whole calibrations against a temporary folder and checks what is on disk afterwards. A
 * helper turns measured reports into a choice and a decision and records them, while the fixture
 * seeds a journal, a compatibility marker and a worker report so that the clean-up has something
 * to delete. Fault hooks fail chosen file operations by name, which shows the errors that end the
 * flow and those that are only printed. The fresh baseline set is shared by the process and not
 * reset by the fixture, so its content can carry over from one test to the next.
 */
#include "launcher/src/graphics/calibration/calibration_records_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/files/file_io.h"
#include "base/text/text_hash.h"
#include "launcher/src/graphics/calibration/aa_recovery.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr std::string_view kBuild = "build-7";
constexpr uint64_t kNow = kDecisionNowUnixMs;

// A missing file gives nullopt before any read is tried, so the result doubles as a check for
// presence.
std::optional<std::string> file_text(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_record_text(path, 1 << 20);
}

// Adds the choice and the decision to the decision world. A test sets up the world first; evidence
// reads what decide stored, so decide has to run before it, while record calls decide itself.
struct Calibration : DecisionWorld {
  CalibrationChoice choice;
  CalibrationDecision decision;

  void decide() {
    choice = choose();
    decision = outcome(choice);
  }
  std::vector<GraphicsCalibratedProfileEvidence> evidence() const {
    return calibration_profile_evidence(choice, decision, history);
  }
  base::Result<void> record(const fs::path& folder) {
    decide();
    // Holds pointers into this object and views of its attempts, which stay valid because the
    // recording finishes before this method returns.
    CalibrationEnd end{&choice, &decision, fresh(), aa, history, preferred.has_value()};
    return record_calibration_end(folder, kBuild, end);
  }
};

class CalibrationRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without these seeded files, the later checks that they are gone would pass even if the
    // clean-up did nothing.
    ASSERT_TRUE(
        write_calibration_journal(dir_ / std::string(kCalibrationJournalFile), new_calibration_journal(kBuild, kNow)));
    ASSERT_TRUE(base::replace_file_atomically(dir_ / std::string(kCompatibilityMarkerFile), "{}"));
    fs::create_directories(dir_.path() / "graphics-calibration");
    ASSERT_TRUE(base::replace_file_atomically(dir_.path() / "graphics-calibration" / "dx12-gpu-a-aa1.json", "{}"));
  }
  fs::path file(std::string_view name) const { return dir_ / std::string(name); }
  std::optional<GraphicsSetupMarker> marker() const { return load_setup_marker(dir_.path()); }

  platform::test::TempDir dir_;
};

TEST_F(CalibrationRecordsTest, MeasuredCalibrationWritesEverythingAndCleansUp) {
  Calibration c;
  c.measure(report("dx12", "gpu-a"));
  // The second report is measured but not qualified, which separates what is merely recorded from
  // what can be selected.
  c.measure(unqualified(report("vulkan", "gpu-b")));
  ASSERT_TRUE(c.record(dir_.path()));

  auto m = marker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->selectedBuildId, kBuild);
  EXPECT_EQ(m->selectedBackend, "dx12");
  EXPECT_EQ(m->selectedAdapterSelector, "gpu-a");
  EXPECT_EQ(m->selectionState, "measured");
  EXPECT_EQ(m->selectionMode, "automatic");
  EXPECT_FALSE(m->softwareRenderer);
  EXPECT_FALSE(m->applicationConfirmed);
  EXPECT_EQ(m->schemaVersion, 2u);
  EXPECT_EQ(m->calibrationVersion, 11u);
  // The unqualified vulkan report still gets an entry, placed after dx12 and closed to selection.
  ASSERT_EQ(m->qualifiedProfiles.size(), 2u);
  EXPECT_EQ(m->qualifiedProfiles[0].backend, "dx12");  // best first
  EXPECT_TRUE(m->qualifiedProfiles[0].baseline1xEligible);
  EXPECT_FALSE(m->qualifiedProfiles[1].userSelectable);
  ASSERT_TRUE(m->selectionAudit);
  EXPECT_EQ(m->selectionAudit->candidates.size(), 2u);

  EXPECT_TRUE(file_text(file(kSelectionAuditFile)));
  auto saved = file_text(file(kAutomaticSelectionFile));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"backend\":\"dx12\""), std::string::npos);
  EXPECT_TRUE(file_text(file(kRendererSummaryFile)));
  // No engine was asked for, so there is no request to reject.
  EXPECT_FALSE(file_text(file(kRendererNoticeFile)));
  EXPECT_FALSE(fs::exists(file(kCalibrationJournalFile)));
  EXPECT_FALSE(fs::exists(file(kCompatibilityMarkerFile)));
  EXPECT_FALSE(fs::exists(dir_.path() / "graphics-calibration" / "dx12-gpu-a-aa1.json"));

  auto& set = fresh_baseline_profiles();
  // Only dx12 gets in: a profile needs baseline eligibility and a fresh qualified report, and the
  // vulkan one was not qualified.
  EXPECT_EQ(set, (std::set<std::pair<std::string, std::string>>{{std::string(kBuild), "dx12@gpu-a"}}));
}

TEST_F(CalibrationRecordsTest, NothingNewMeasuredEmptiesTheFreshSet) {
  // Seeded with an entry of another build, so an empty set at the end proves the clearing and not
  // just that nothing was added.
  fresh_baseline_profiles().insert({"old", "dx12@gpu-z"});
  Calibration c;
  c.measure(report("dx12", "gpu-a"));
  // With the resumed count equal to the number of attempts, the fresh span is empty.
  c.resumed = c.baseline.size();  // every attempt came from the resumed journal
  ASSERT_TRUE(c.record(dir_.path()));
  EXPECT_TRUE(fresh_baseline_profiles().empty());
}

TEST_F(CalibrationRecordsTest, SoftwareFallbackAddsNoEvidence) {
  Calibration c;
  c.measure(slow(report("dx12", "gpu-a")));
  ASSERT_TRUE(c.record(dir_.path()));
  auto m = marker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->selectionState, "software-fallback");
  EXPECT_TRUE(m->softwareRenderer);
  // Two steps lead here: the slow report yields no measured entry, and a software choice returns
  // before the functional route or the history could add one.
  EXPECT_TRUE(m->qualifiedProfiles.empty());
  EXPECT_FALSE(fs::exists(file(kAutomaticSelectionFile)));
}

TEST_F(CalibrationRecordsTest, ManualChoiceSavesTheAutomaticProfile) {
  Calibration c;
  c.measure(fast(report("dx12", "gpu-a")));
  c.measure(report("gl", "gpu-c"));
  // Engine 5 leads to gl here, although dx12 has the faster report.
  c.preferred = 5;
  ASSERT_TRUE(c.record(dir_.path()));
  auto m = marker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->selectedBackend, "gl");
  EXPECT_EQ(m->selectionMode, "manual");
  // The marker follows the requested gl, while the saved automatic choice still names dx12; the
  // two records may differ.
  auto saved = file_text(file(kAutomaticSelectionFile));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"backend\":\"dx12\""), std::string::npos);
  EXPECT_FALSE(fs::exists(file(kRendererNoticeFile)));  // the preference was honoured
}

TEST_F(CalibrationRecordsTest, UnhonouredPreferenceLeavesTheNotice) {
  Calibration c;
  c.measure(report("dx12", "gpu-a"));
  c.preferred = 2;  // native-d3d11: not measured
  // A preference is set but the mode stays automatic, which is the condition for writing the
  // notice.
  ASSERT_TRUE(c.record(dir_.path()));
  auto notice = file_text(file(kRendererNoticeFile));
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("request-rejected"), std::string::npos);
  EXPECT_NE(notice->find(std::string(kBuild)), std::string::npos);
}

TEST_F(CalibrationRecordsTest, InterruptedCalibrationKeepsTheJournal) {
  Calibration c;
  c.measure(report("dx12", "gpu-a"));
  c.interrupted = true;
  ASSERT_TRUE(c.record(dir_.path()));
  // The seeded journal survives because the decision carries the interruption to the discard step;
  // the marker is written all the same, with the state deferred.
  EXPECT_TRUE(fs::exists(file(kCalibrationJournalFile)));
  EXPECT_EQ(marker()->selectionState, "deferred");
}

TEST_F(CalibrationRecordsTest, EvidenceForTheFunctionalRouteAndTheHistory) {
  // Chosen by revalidation: no report of it, so the route stands in.
  Calibration c;
  c.functional = GraphicsFunctionalProfile{1, "build-0", "dx12", "gpu-f", "discrete"};
  c.candidates.push_back(calibration_candidate(kBackendDx12, "gpu-f"));
  c.baseline.push_back(bare_attempt("dx12", "gpu-f"));
  c.decide();
  auto evidence = c.evidence();
  // The attempt has no report and is filtered out of the measured evidence, so this single entry
  // must come from the functional route.
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_EQ(evidence[0].adapterSelector, "gpu-f");
  // The route brings no adapter details, so the fingerprint is the hash of the fixed text.
  EXPECT_EQ(evidence[0].adapterFingerprint, base::fnv1a64_hex("application-revalidation"));
  EXPECT_FALSE(evidence[0].userSelectable);

  // Retained from the history: its own entry, at the chosen samples.
  Calibration h;
  Report disturbed = with_confidence(contaminated(report("vulkan", "gpu-a")), 0.5);
  disturbed.adapterDetails = "new details";  // not the history's adapter any more
  h.measure(disturbed);
  h.history = GraphicsCalibrationHistoryEntry{"vulkan",  "gpu-a", "discrete", base::fnv1a64_hex("new details"), 4, 0.88,
                                              "build-0", 2,       kNow};
  h.decide();
  EXPECT_EQ(h.decision.state, "retained-previous");
  evidence = h.evidence();
  // The disturbed report is eligible: its entry names the adapter already.
  ASSERT_EQ(evidence.size(), 1u);
  // 0.5 is the confidence of the disturbed report; 0.88 would mean that the history's entry had
  // been used instead.
  EXPECT_EQ(evidence[0].confidence, 0.5);
}

TEST_F(CalibrationRecordsTest, AuditWriteFaultLeavesTheOldMarker) {
  Calibration old;
  old.measure(report("gl", "gpu-c"));
  ASSERT_TRUE(old.record(dir_.path()));
  // The finished gl calibration supplies the marker text that the failed run must leave unchanged.
  auto before = file_text(file(kSetupMarkerFile));
  ASSERT_TRUE(before);

  Calibration c;
  c.measure(report("dx12", "gpu-a"));
  // Installed after the first run, so only the second one meets the fault. The fault point is
  // ignored and the name matched by its prefix, so the hook also catches related files whose names
  // begin the same way.
  platform::faults::ScopedFaultHook hook([](platform::faults::FaultPoint, const fs::path& path) {
    std::optional<base::OsError> fault;
    if (path.filename().string().starts_with("graphics-selection-audit"))
      fault = base::OsError{28, base::OsErrorKind::disk_full, "No space left on device"};
    return fault;
  });
  auto result = c.record(dir_.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(file_text(file(kSetupMarkerFile)), before);
}

TEST_F(CalibrationRecordsTest, NoticeThatCannotBeRemovedEndsTheFlowAfterTheMarker) {
  // Gives the removal a real notice to act on.
  ASSERT_TRUE(base::replace_file_atomically(file(kRendererNoticeFile), "{}"));
  Calibration c;
  c.measure(report("dx12", "gpu-a"));
  platform::faults::ScopedFaultHook hook([](platform::faults::FaultPoint point, const fs::path& path) {
    std::optional<base::OsError> fault;
    // Only the removal fails; writes to the same name would still go through.
    if (point == platform::faults::FaultPoint::remove &&
        path.filename().string().starts_with("graphics-renderer-notice"))
      fault = base::OsError{13, base::OsErrorKind::access_denied, "Permission denied"};
    return fault;
  });
  auto result = c.record(dir_.path());
  ASSERT_FALSE(result);
  auto m = marker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->selectedBackend, "dx12") << "the marker is written before the notice goes";
  EXPECT_TRUE(fs::exists(file(kCalibrationJournalFile))) << "nothing after the notice runs";
  EXPECT_TRUE(fs::exists(file(kCompatibilityMarkerFile)));
}

TEST_F(CalibrationRecordsTest, SavedChoiceAndSummaryFailuresArePrintedAndTheFlowGoesOn) {
  struct Case {
    const char* file;
    const char* prefix;
  };
  for (const Case& k : {Case{"graphics-automatic-selection", "nao foi possivel guardar a decisao automatica: "},
                        Case{"graphics-renderer-summary", "graphics comparison summary unavailable: "}}) {
    SCOPED_TRACE(k.file);
    // A finished round deletes the journal, so each round needs a new one; otherwise the check for
    // its absence would prove nothing the second time.
    ASSERT_TRUE(write_calibration_journal(file(kCalibrationJournalFile), new_calibration_journal(kBuild, kNow)));
    Calibration c;
    c.measure(report("dx12", "gpu-a"));
    // Captured by reference in the hook, so it is declared first and thus destroyed after it.
    std::string failing = k.file;
    platform::faults::ScopedFaultHook hook([&](platform::faults::FaultPoint point, const fs::path& path) {
      std::optional<base::OsError> fault;
      // Removals are let through, so the fault hits the other operations on the chosen file, and
      // the removal of the notice cannot end the flow.
      if (point != platform::faults::FaultPoint::remove && path.filename().string().starts_with(failing))
        fault = base::OsError{13, base::OsErrorKind::access_denied, "Permission denied"};
      return fault;
    });
    testing::internal::CaptureStderr();
    auto result = c.record(dir_.path());
    // Fetched before the assertion, which would otherwise leave the test with the capture still
    // running.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result);
    // One line: the text, the error's top message, a line feed.
    EXPECT_EQ(err, std::string(k.prefix) + "Permission denied (os error 13)\n");
    EXPECT_FALSE(fs::exists(file(kCalibrationJournalFile)));  // went on to the end
    // The marker is written before either failing step, so it is there in both rounds.
    EXPECT_TRUE(marker());
  }
}

}  // namespace
}  // namespace norva::launcher
