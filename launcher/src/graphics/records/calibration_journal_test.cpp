/*
 * Tests the journal from its text form to its resumption: what a write produces, which texts
 * parse, when a stored journal may be resumed and what resuming changes. Most tests start from
 * new_calibration_journal or full_journal, which is resumable at kNow, and alter the one thing
 * they are about. Times are passed in as numbers, so the results do not depend on the clock.
 */
#include "launcher/src/graphics/records/calibration_journal.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/report_test_support.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;

constexpr uint64_t kNow = 1'700'000'000'000;
const std::string kSel = "dxgi-luid-0123456789abcdef";

// The selector and the kind are fixed, so two attempts from this helper are on the same route
// exactly when backend and sample count agree.
GraphicsCalibrationAttemptRecord attempt(std::string outcome, uint32_t samples = 1, std::string backend = "dx12") {
  return {std::move(backend), kSel, "discrete", samples, std::move(outcome), std::nullopt};
}

// Fills the optional pending fields and both lists, with one discovery that has a detail and one
// that has none, so a field lost on the way to disk or back shows up in a comparison. Created 1000
// ms before kNow, it lies well inside the resume window.
GraphicsCalibrationJournal full_journal() {
  auto j = new_calibration_journal("build-1", kNow - 1000);
  j.pendingBackend = "vulkan";
  j.pendingAdapterSelector = kSel;
  j.pendingAdapterKind = "discrete";
  j.pendingAaSampleCount = 4;
  j.discoveries = {{"dx12", "available", std::nullopt, 2, 1}, {"vulkan", "no-adapter", "none found", 0, 0}};
  j.attempts = {attempt("measured"), attempt("timeout")};
  j.aaAttempts = {attempt("measured", 2)};
  return j;
}

std::string text_of(const std::filesystem::path& path) { return *base::read_file_capped(path, 1 << 20); }

// Compares the whole journal after a write and a read. The report is taken out of the expected
// value first, since it is the one part that must not come back.
TEST(CalibrationJournalTest, RoundTripDropsReportsAndKeepsEverythingElse) {
  TempDir dir;
  const auto path = dir / "graphics-calibration.json";
  auto j = full_journal();
  // A report kept in memory is never written.
  j.attempts[0].report = GraphicsCalibrationReport{};
  ASSERT_TRUE(write_calibration_journal(path, j).has_value());
  auto back = read_calibration_journal_file(path);
  ASSERT_TRUE(back.has_value());
  j.attempts[0].report.reset();
  EXPECT_EQ(*back, j);
  // A single write leaves the main file and its backup with the same text.
  EXPECT_EQ(text_of(backup_sibling(path)), text_of(path));
  // The discovery without detail leaves its key out.
  EXPECT_NE(text_of(path).find(R"({"backend":"dx12","outcome":"available","reportedAdapters":2,"hardwareAdapters":1})"),
            std::string::npos);
}

// A journal written by other means may carry reports; none survives reading or resuming, so no
// route counts as measured on a report that skipped the report file's checks.
TEST(CalibrationJournalTest, ReportsCarriedInAJournalAreDropped) {
  // Covers both ways in: a file whose text has reports added by hand, and a journal in memory
  // given straight to the resume function. The two outcomes used are kept on resume, so the
  // attempts themselves must survive while their reports go.
  TempDir dir;
  const auto path = dir / "graphics-calibration.json";
  auto j = new_calibration_journal("build-1", kNow - 1000);
  j.attempts = {attempt("timeout")};
  j.aaAttempts = {attempt("exit-1", 2)};
  ASSERT_TRUE(write_calibration_journal(path, j).has_value());
  // The writer puts the outcome last when an attempt has no report, so the pattern ends in the
  // attempt's closing brace. Replacing that one character with the report key, its value and a new
  // brace keeps the JSON well formed. The outcomes differ so that each search finds its own
  // attempt.
  std::string text = text_of(path);
  const std::string with_report = R"(,"report":)" + calibration_report_to_json(test::qualified_report()) + "}";
  for (std::string_view outcome : {R"("outcome":"timeout"})", R"("outcome":"exit-1"})"}) {
    const size_t at = text.find(outcome);
    ASSERT_NE(at, std::string::npos);
    text.replace(at + outcome.size() - 1, 1, with_report);
  }
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());

  auto read = read_calibration_journal_file(path);
  // The report key is accepted and its value discarded; a journal carrying one is not refused as a
  // whole.
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->attempts[0].report.has_value());
  EXPECT_FALSE(read->aaAttempts[0].report.has_value());

  // This path does not go through the parser, so it tests the drop inside
  // resume_calibration_journal.
  auto carried = j;
  carried.attempts[0].report = test::qualified_report();
  carried.aaAttempts[0].report = test::qualified_report();
  const auto resumed = resume_calibration_journal(carried, "build-1", kNow);
  ASSERT_EQ(resumed.attempts.size(), 1u);
  EXPECT_FALSE(resumed.attempts[0].report.has_value());
  ASSERT_EQ(resumed.aaAttempts.size(), 1u);
  EXPECT_FALSE(resumed.aaAttempts[0].report.has_value());
}

// Of the eleven fields the four pending ones are left out when unset, while empty lists are still
// written as [].
TEST(CalibrationJournalTest, NothingPendingWritesExactlySevenKeys) {
  TempDir dir;
  const auto path = dir / "j.json";
  ASSERT_TRUE(write_calibration_journal(path, new_calibration_journal("b", 5)).has_value());
  EXPECT_EQ(text_of(path),
            R"({"schemaVersion":2,"calibrationVersion":11,"buildId":"b","createdAtUnixMs":5,"discoveries":[],)"
            R"("attempts":[],"aaAttempts":[]})");
}

// In the object form "attempts" is required, the creation time, discoveries and antialiased
// attempts may be missing, null stands for an unset pending field, and unknown or repeated keys
// fail. In the positional form "attempts" is the ninth of eleven values: nine are enough, eight
// are too few and twelve too many.
TEST(CalibrationJournalTest, ParsingForms) {
  const std::string att =
      R"([{"backend":"dx12","adapterSelector":"s","adapterKind":"discrete","sampleCount":1,"outcome":"x"}])";
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {R"({"schemaVersion":2,"calibrationVersion":11,"buildId":"b","attempts":[]})", true},
      {R"({"schemaVersion":2,"calibrationVersion":11,"buildId":"b"})", false},
      {R"({"schemaVersion":2,"calibrationVersion":11,"buildId":"b","attempts":[],"extra":1})", false},
      {R"({"schemaVersion":2,"calibrationVersion":11,"buildId":"b","attempts":[],"attempts":[]})", false},
      {R"({"schemaVersion":2,"calibrationVersion":11,"buildId":"b","attempts":[],"pendingBackend":null})", true},
      {R"([2,11,"b",7,"dx12","s","discrete",[],)" + att + R"(,2,[]])", true},
      {R"([2,11,"b",7,null,null,null,[],)" + att + "]", true},
      {R"([2,11,"b",7,null,null,null,[]])", false},
      {R"([2,11,"b",7,null,null,null,[],[],null,[],1])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_calibration_journal(c.text).has_value(), c.parses) << c.text;
  }
  // The nine-value form leaves off the pending sample count and the antialiased attempts, which
  // must then be unset and empty.
  auto nine = parse_calibration_journal(R"([2,11,"b",7,null,null,null,[],)" + att + "]");
  ASSERT_TRUE(nine.has_value());
  EXPECT_FALSE(nine->pendingAaSampleCount.has_value());
  EXPECT_TRUE(nine->aaAttempts.empty());
  auto bare = parse_calibration_journal(R"({"schemaVersion":2,"calibrationVersion":11,"buildId":"b","attempts":[]})");
  EXPECT_EQ(bare->createdAtUnixMs, 0u);
  // Versions and build match here, so the creation time that defaulted to 0 is what stops the
  // resume.
  EXPECT_FALSE(journal_is_resumable(*bare, "b", kNow));
}

// Each case makes one change to a resumable journal. The limits are tried on both sides: ages of
// 3,600,000 and 3,600,001 ms, 322 and 323 attempts, 4 and 5 antialiased ones.
TEST(CalibrationJournalTest, ResumeConditions) {
  struct Case {
    const char* name;
    void (*change)(GraphicsCalibrationJournal&);
    uint64_t now;
    bool resumes;
  } cases[] = {
      {"as written", [](auto&) {}, kNow, true},
      {"age 3600000", [](auto& j) { j.createdAtUnixMs = kNow - 3'600'000; }, kNow, true},
      {"age 3600001", [](auto& j) { j.createdAtUnixMs = kNow - 3'600'001; }, kNow, false},
      {"from the future", [](auto& j) { j.createdAtUnixMs = kNow + 1; }, kNow, false},
      {"created 0", [](auto& j) { j.createdAtUnixMs = 0; }, kNow, false},
      {"schema 1", [](auto& j) { j.schemaVersion = 1; }, kNow, false},
      {"calibration 10", [](auto& j) { j.calibrationVersion = 10; }, kNow, false},
      {"other build", [](auto& j) { j.buildId = "build-2"; }, kNow, false},
      {"322 attempts", [](auto& j) { j.attempts.assign(322, attempt("timeout")); }, kNow, true},
      {"323 attempts", [](auto& j) { j.attempts.assign(323, attempt("timeout")); }, kNow, false},
      {"4 aa attempts", [](auto& j) { j.aaAttempts.assign(4, attempt("timeout", 4)); }, kNow, true},
      {"5 aa attempts", [](auto& j) { j.aaAttempts.assign(5, attempt("timeout", 4)); }, kNow, false},
      {"discovery twice", [](auto& j) { j.discoveries.push_back(j.discoveries[0]); }, kNow, false},
      {"1x list with aa attempt", [](auto& j) { j.attempts.push_back(attempt("x", 2)); }, kNow, false},
      {"aa list with 1x attempt", [](auto& j) { j.aaAttempts.push_back(attempt("x", 1)); }, kNow, false},
  };
  for (const auto& c : cases) {
    auto j = full_journal();
    j.createdAtUnixMs = kNow - 1000;
    c.change(j);
    EXPECT_EQ(journal_is_resumable(j, "build-1", c.now), c.resumes) << c.name;
    auto started = resume_calibration_journal(j, "build-1", c.now);
    if (!c.resumes) {
      // Equality with a new journal shows that a refused one leaves nothing behind, neither
      // discoveries nor attempts nor the pending run.
      EXPECT_EQ(started, new_calibration_journal("build-1", c.now)) << c.name;
    }
  }
  EXPECT_EQ(resume_calibration_journal(std::nullopt, "b", kNow), new_calibration_journal("b", kNow));
}

// Goes through the steps of a resume on one journal. It is passed by value, so j keeps its state
// between calls and each later step changes just the fields it names.
TEST(CalibrationJournalTest, ResumedJournalDropsOutcomesAndRecordsThePendingRun) {
  auto j = full_journal();
  j.pendingBackend = "dx12";
  // Without a sample count the pending run is a 1x run and must land in the plain list.
  j.pendingAaSampleCount.reset();
  j.attempts = {attempt("rejected"), attempt("deferred"), attempt("robust-window"), attempt("confirmed"),
                attempt("timeout", 1, "gl")};
  j.aaAttempts = {attempt("confirmed", 2), attempt("timeout", 4)};
  auto r = resume_calibration_journal(j, "build-1", kNow);
  EXPECT_FALSE(r.pendingBackend || r.pendingAdapterSelector || r.pendingAdapterKind || r.pendingAaSampleCount);
  // The four dx12 attempts have outcomes that are dropped, leaving the gl timeout. They no longer
  // count as tries of the pending dx12 route, so its interrupted run is added as the second entry.
  ASSERT_EQ(r.attempts.size(), 2u);
  EXPECT_EQ(r.attempts[0].backend, "gl");
  EXPECT_EQ(r.attempts[1], attempt("interrupted"));
  EXPECT_EQ(r.aaAttempts, std::vector{attempt("timeout", 4)});

  // Two earlier tries of the same route (outcomes that stay): the pending run is dropped.
  j.attempts = {attempt("timeout"), attempt("exit-3")};
  r = resume_calibration_journal(j, "build-1", kNow);
  EXPECT_EQ(r.attempts, (std::vector{attempt("timeout"), attempt("exit-3")}));
  // One earlier try of it, or two of another sample count: the run is recorded.
  j.attempts = {attempt("timeout")};
  EXPECT_EQ(resume_calibration_journal(j, "build-1", kNow).attempts.size(), 2u);
  // The pending run now belongs to the antialiased list. Its two entries have 2 samples and the
  // run has 4, so they are not the same route and the run becomes the third entry.
  j.pendingAaSampleCount = 4;
  j.aaAttempts = {attempt("timeout", 2), attempt("timeout", 2)};
  r = resume_calibration_journal(j, "build-1", kNow);
  ASSERT_EQ(r.aaAttempts.size(), 3u);
  EXPECT_EQ(r.aaAttempts[2], attempt("interrupted", 4));
  // A pending run of an unusable form is cleared without a trace.
  j.pendingAaSampleCount = 3;
  r = resume_calibration_journal(j, "build-1", kNow);
  // Three samples is not an accepted count, so the list keeps its two entries and the pending
  // field is still cleared.
  EXPECT_EQ(r.aaAttempts.size(), 2u);
  EXPECT_FALSE(r.pendingAaSampleCount.has_value());
}

TEST(CalibrationJournalTest, DiscardKeepsOrRemovesAllThreeFiles) {
  TempDir dir;
  const auto path = dir / "graphics-calibration.json";
  // The keeping round goes first and leaves its files in place; the second round writes them again
  // before they are removed.
  for (bool keep : {true, false}) {
    for (const auto& p : {path, temporary_sibling(path), backup_sibling(path)}) {
      ASSERT_TRUE(base::replace_file_atomically(p, "x").has_value());
    }
    discard_calibration_journal(dir.path(), keep);
    for (const auto& p : {path, temporary_sibling(path), backup_sibling(path)}) {
      // A status is found exactly when something by that name exists, so its presence must equal
      // keep for the main, temporary and backup file alike.
      EXPECT_EQ(platform::symlink_status(p).has_value(), keep);
    }
  }
}

}  // namespace
}  // namespace norva::launcher
