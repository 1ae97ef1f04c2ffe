/*
 * Runs the journal against real slot files in a temporary folder that each test gets fresh.
 * Records reach the disk either through persist_state or as hand-made text written straight into a
 * slot, and the tests then open the folder again to see what a restarted launcher would load.
 * Reopening is needed because a save advances the handle's generation but leaves its loaded state
 * as it was. Interrupted saves come from fault hooks in the file layer, held in a scope so that
 * the retry after them runs undisturbed.
 */
#include "launcher/src/state/state_journal.h"

#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

// Everything but the installation id is fixed, so comparing ids is enough to tell two of these
// states apart. The reindented record in SlotSelectionTable spells out the same values by hand and
// must change with them, or its checksum no longer matches.
LauncherState make_state(const std::string& id) {
  LauncherState s;
  s.installationId = id;
  s.active = InstalledBuild{"1.0.0", "b1", "versions/b1", "Quillet.exe"};
  return s;
}

class StateJournalTest : public testing::Test {
 protected:
  // Nothing is created here, so the first open in a test that has not called write_slot meets a
  // folder that is not there yet.
  void SetUp() override {
    root_ = fs::temp_directory_path() / base::new_prefixed_id("norva-journal");
    dir_ = root_ / "launcher";
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  fs::path slot(char letter) { return journal_slot_path(dir_, letter); }
  void write_slot(char letter, std::string_view bytes) {
    ASSERT_TRUE(platform::create_directories(dir_));
    ASSERT_TRUE(base::replace_file_atomically(slot(letter), bytes));
  }
  // Builds a valid record for a chosen generation. The checksum is taken over the state's own
  // serialized bytes, not over the record around it, so a test can alter the outer text and leave
  // the checksum right.
  std::string record_text(uint64_t generation, const LauncherState& state) {
    std::string state_bytes;
    EXPECT_TRUE(write_launcher_state(state_bytes, state));
    return json::to_json(JournalRecord{1, generation, state, state_checksum(state_bytes)}).value();
  }
  // A failed open is recorded and turned into an empty journal, so the caller gets a usable handle
  // instead of reading through an error.
  StateJournal open() {
    auto journal = open_state_journal(dir_);
    EXPECT_TRUE(journal) << journal.error().to_string();
    return journal ? *journal : StateJournal{};
  }

  fs::path root_, dir_;
};

TEST_F(StateJournalTest, FreshJournalFirstSaveGoesToSlotB) {
  StateJournal journal = open();
  EXPECT_EQ(journal.generation, 0u);
  EXPECT_FALSE(journal.state);
  // With no newest slot the save picks b, as generation 1; the one through the reopened handle
  // then goes to a as generation 2.
  ASSERT_TRUE(persist_state(journal, make_state("install_1")));
  EXPECT_EQ(journal.generation, 1u);
  EXPECT_TRUE(fs::exists(slot('b')));
  EXPECT_FALSE(fs::exists(slot('a')));
  StateJournal again = open();
  EXPECT_EQ(again.generation, 1u);
  EXPECT_EQ(again.state, make_state("install_1"));
  ASSERT_TRUE(persist_state(again, make_state("install_2")));
  EXPECT_EQ(open().state, make_state("install_2"));
  EXPECT_EQ(open().generation, 2u);
}

TEST_F(StateJournalTest, StateWrittenWithoutTheRolledBackMemoryOpensAndKeepsItsForm) {
  // A slot as launchers without the memory (and without the activation's package digest and the
  // record of the latest rollback) wrote it; its checksum covers exactly these bytes.
  const std::string build =
      R"({"version":"1.1.0","buildId":"b110","relativeDir":"versions/b110","entrypoint":"Q.exe"})";
  const std::string older =
      R"({"version":"1.0.0","buildId":"b100","relativeDir":"versions/b100","entrypoint":"Q.exe"})";
  // The fields stand in the writer's own order and without spaces, since the text is compared byte
  // for byte with what write_launcher_state gives back.
  const std::string state = R"({"schemaVersion":1,"installationId":"install_old","active":)" + build +
                            R"(,"lastGood":)" + older + R"(,"pending":{"candidate":)" + build + R"(,"previous":)" +
                            older + R"(,"bootToken":"boot_x"},"cachedDecision":null})";
  write_slot('b', R"({"schemaVersion":1,"generation":3,"state":)" + state + R"(,"checksum":")" + state_checksum(state) +
                      R"("})");
  StateJournal journal = open();
  ASSERT_EQ(journal.generation, 3u);
  ASSERT_TRUE(journal.state && journal.state->pending);
  EXPECT_FALSE(journal.state->rolledBackBuild) << "nothing remembered";
  EXPECT_FALSE(journal.state->pending->packageSha256);
  std::string again;
  ASSERT_TRUE(write_launcher_state(again, *journal.state));
  // Fields that were absent must stay absent when written, not appear as null. The checksum is
  // checked against the state as serialized anew (see the reindented row in SlotSelectionTable),
  // so one added key would make such older slots stop counting.
  EXPECT_EQ(again, state);

  // Remembered, the build survives a reopen like every other field.
  LauncherState changed = *journal.state;
  changed.pending->packageSha256 = std::string(64, 'c');
  changed.rolledBackBuild = RolledBackBuild{"b120", std::string(64, 'D')};
  ASSERT_TRUE(persist_state(journal, changed));
  EXPECT_EQ(open().state, changed);
  const auto slot_text = base::read_file_capped(slot('a'), 1 << 20);
  ASSERT_TRUE(slot_text);
  // The closing brace in the searched text pins packageSha256 as the last key of pending.
  EXPECT_NE(slot_text->find(R"(,"bootToken":"boot_x","packageSha256":")" + std::string(64, 'c') + "\"}"),
            std::string::npos)
      << *slot_text;
  // Two closing braces, one for the build and one for the state, show that rolledBackBuild ends
  // the state while no rollback record is set.
  EXPECT_NE(
      slot_text->find(R"(,"rolledBackBuild":{"buildId":"b120","packageSha256":")" + std::string(64, 'D') + "\"}}"),
      std::string::npos)
      << *slot_text;

  // So does the record of the latest rollback, written last.
  changed.lastRollback = RolledBackActivation{*changed.active, changed.lastGood, std::string(64, 'c'), 2, std::nullopt};
  ASSERT_TRUE(persist_state(journal, changed));
  EXPECT_EQ(open().state, changed);
  const auto last_text = base::read_file_capped(slot('b'), 1 << 20);
  ASSERT_TRUE(last_text);
  // The count is followed at once by the closing braces, so the member given as nullopt leaves no
  // key.
  EXPECT_NE(last_text->find(R"(,"lastRollback":{"candidate":)" + build + R"(,"previous":)" + older +
                            R"(,"packageSha256":")" + std::string(64, 'c') + R"(","startupRollbacks":2}})"),
            std::string::npos)
      << *last_text;
}

// Each row writes slots a and b (nullptr: absent) and names the generation and
// installation id the open must yield (0 and "": no state).
TEST_F(StateJournalTest, SlotSelectionTable) {
  LauncherState a4 = make_state("install_a"), b5 = make_state("install_b");
  std::string good_a = record_text(4, a4), good_b = record_text(5, b5);
  std::string upper_checksum = good_b;
  std::string checksum = state_checksum([&] {
    std::string s;
    EXPECT_TRUE(write_launcher_state(s, b5));
    return s;
  }());
  std::string upper = checksum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper_checksum.replace(upper_checksum.find(checksum), checksum.size(), upper);
  // Same values as b5 with other key order and spacing, under the checksum of the compact form:
  // the record counts because the reader checks the values serialized anew, not the text in the
  // slot.
  std::string reindented = R"({ "schemaVersion": 1, "generation": 5, "state": {"installationId":"install_b",)"
                           R"( "schemaVersion":1, "lastGood":null, "active":{"version":"1.0.0","buildId":"b1",)"
                           R"("relativeDir":"versions/b1","entrypoint":"Quillet.exe"}, "pending":null,)"
                           R"( "cachedDecision":null}, "checksum": ")" + checksum + "\" }\n";
  // The text is taken by value, so good_b stays whole for the other rows. A key added outside the
  // state leaves the checksum right, so that row fails on the unknown key alone.
  auto with_key = [&](std::string text, std::string_view after, std::string_view insert) {
    text.insert(text.find(after) + after.size(), insert);
    return text;
  };
  std::string schema2 = good_b;
  schema2.replace(0, std::string(R"({"schemaVersion":1)").size(), R"({"schemaVersion":2)");
  std::string state_schema2 = good_b;
  // 26 is the length of the searched text; starting at the state key skips the record's own
  // schemaVersion, which comes first.
  state_schema2.replace(state_schema2.find(R"("state":{"schemaVersion":1)"), 26, R"("state":{"schemaVersion":2)");

  struct Case {
    const char* name;
    std::optional<std::string> a, b;
    uint64_t generation;
    const char* installation;
  } cases[] = {
      {"both valid, b newer", good_a, good_b, 5, "install_b"},
      {"equal generations: b wins", record_text(5, a4), good_b, 5, "install_b"},
      {"b truncated to half", good_a, good_b.substr(0, good_b.size() / 2), 4, "install_a"},
      {"b empty", good_a, std::string(), 4, "install_a"},
      {"uppercase checksum skipped", good_a, upper_checksum, 4, "install_a"},
      {"reordered and indented state verifies", good_a, reindented, 5, "install_b"},
      {"extra top-level key", good_a, with_key(good_b, R"("generation":5)", R"(,"x":1)"), 4, "install_a"},
      {"extra state key", good_a, with_key(good_b, R"("pending":null)", R"(,"x":1)"), 4, "install_a"},
      {"record schema 2", good_a, schema2, 4, "install_a"},
      {"state schema 2", good_a, state_schema2, 4, "install_a"},
      {"no valid slot", std::string("{"), std::string("[]"), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::remove_tree(dir_);
    if (c.a) write_slot('a', *c.a);
    if (c.b) write_slot('b', *c.b);
    StateJournal journal = open();
    EXPECT_EQ(journal.generation, c.generation);
    EXPECT_EQ(journal.state ? journal.state->installationId : "", c.installation);
  }
}

TEST_F(StateJournalTest, NextSaveTargetsTheOlderSlot) {
  write_slot('a', record_text(4, make_state("install_a")));
  write_slot('b', record_text(5, make_state("install_b")));
  StateJournal journal = open();
  // Generation 6 replaces 4 in a, and 5 in b stays as the fallback.
  ASSERT_TRUE(persist_state(journal, make_state("install_c")));
  EXPECT_EQ(journal.generation, 6u);
  auto a = read_journal_slot(slot('a'));
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->generation, 6u);
  EXPECT_EQ((**read_journal_slot(slot('b'))).generation, 5u);
}

// The save goes to the slot not holding the record just loaded, whatever the
// generations' parity: a save cut off there must leave the loaded record.
TEST_F(StateJournalTest, CrashedSaveNeverLosesTheLoadedRecord) {
  using platform::faults::FaultPoint;
  const LauncherState older = make_state("install_older"), loaded = make_state("install_loaded");
  // Saves from a fresh journal alternate b, a, b, so odd generations normally sit in b. These rows
  // break that pattern or tie: in the first, choosing by parity would send generation 5 to b, over
  // the loaded record.
  struct Case {
    const char* name;
    std::optional<std::string> a, b;
    uint64_t generation;
  } cases[] = {
      {"equal even generations, b loaded", record_text(4, older), record_text(4, loaded), 4},
      {"equal odd generations, b loaded", record_text(5, older), record_text(5, loaded), 5},
      {"odd generation alone in a", record_text(5, loaded), std::nullopt, 5},
      {"even generation alone in b", std::nullopt, record_text(6, loaded), 6},
      {"newer record in the slot of the wrong parity", record_text(7, loaded), record_text(2, older), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::remove_tree(dir_);
    if (c.a) write_slot('a', *c.a);
    if (c.b) write_slot('b', *c.b);
    StateJournal journal = open();
    ASSERT_EQ(journal.state, loaded);
    {
      // The first write of the save fails; the hook ends with this block, so the later save can
      // succeed.
      platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(
          FaultPoint::write, 1, {28, base::OsErrorKind::disk_full, "No space left on device"}));
      ASSERT_FALSE(persist_state(journal, make_state("install_lost")));
    }
    StateJournal reopened = open();
    EXPECT_EQ(reopened.generation, c.generation);
    EXPECT_EQ(reopened.state, loaded);
    // The next save still lands beside the loaded record and wins.
    ASSERT_TRUE(persist_state(reopened, make_state("install_next")));
    EXPECT_EQ(open().state, make_state("install_next"));
    EXPECT_EQ(open().generation, c.generation + 1);
  }
}

TEST_F(StateJournalTest, SlotSizeWindow) {
  // Pad the record with blanks after the value to hit exact sizes.
  std::string record = record_text(3, make_state("install_a"));
  // Exactly 262144 bytes still counts, and one byte more does not; since b is the only slot, the
  // open then finds nothing.
  write_slot('b', record + std::string(kJournalSlotMaxBytes - record.size(), ' '));
  EXPECT_EQ(open().generation, 3u);
  write_slot('b', record + std::string(kJournalSlotMaxBytes + 1 - record.size(), ' '));
  EXPECT_EQ(open().generation, 0u);
}

TEST_F(StateJournalTest, SaveRefusals) {
  StateJournal journal = open();
  LauncherState wrong_schema = make_state("install_x");
  wrong_schema.schemaVersion = 2;
  // The id alone fills the whole allowance, so the record around it must exceed it.
  LauncherState huge = make_state(std::string(kJournalSlotMaxBytes, 'x'));
  struct Case {
    uint64_t generation;
    LauncherState state;
    const char* error;
  } cases[] = {
      {0, wrong_schema, "schema do estado do launcher desconhecido"},
      {UINT64_MAX, make_state("install_x"), "geracao do estado excedeu o limite"},
      {0, huge, "estado do launcher excede o limite"},
      {0, make_state("install_\xFF"),
       "nao foi possivel serializar estado: invalid unicode code point in LauncherState: not written, it would not "
       "read back"},
  };
  for (const auto& c : cases) {
    // Set by hand, as UINT64_MAX cannot be reached by saving; from there the next generation would
    // wrap to 0, the value for no record.
    journal.generation = c.generation;
    auto r = persist_state(journal, c.state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(journal.generation, c.generation);
    EXPECT_FALSE(fs::exists(slot('a')) || fs::exists(slot('b')));
  }
}

// A save cut off at any point leaves the previous generation readable, and
// the retry goes to the same slot.
TEST_F(StateJournalTest, InterruptedSaveReopensAtThePreviousGeneration) {
  using platform::faults::FaultPoint;
  for (FaultPoint point : {FaultPoint::write, FaultPoint::flush}) {
    (void)platform::remove_tree(dir_);
    StateJournal journal = open();
    ASSERT_TRUE(persist_state(journal, make_state("install_1")));
    ASSERT_TRUE(persist_state(journal, make_state("install_2")));
    {
      platform::faults::ScopedFaultHook hook(
          platform::faults::fail_nth(point, 1, {28, base::OsErrorKind::disk_full, "No space left on device"}));
      auto r = persist_state(journal, make_state("install_3"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "nao foi possivel persistir journal: No space left on device (os error 28)");
      EXPECT_EQ(journal.generation, 2u);
    }
    StateJournal reopened = open();
    // A failed flush comes when the new record already stands whole in its slot, so reopening
    // finds install_3 although the save reported an error and the handle stayed at 2. After a
    // failed write install_2 still loads.
    EXPECT_EQ(reopened.state->installationId, point == FaultPoint::write ? "install_2" : "install_3");
    if (point == FaultPoint::write) {
      EXPECT_EQ(reopened.generation, 2u);
      ASSERT_TRUE(persist_state(reopened, make_state("install_3")));
      EXPECT_EQ(reopened.generation, 3u);
      // Generation 1 went to b and 2 to a, so the retry belongs in b.
      EXPECT_EQ((**read_journal_slot(slot('b'))).generation, 3u);
    }
  }
}

TEST_F(StateJournalTest, UnreadableSlotFailsTheOpen) {
  write_slot('b', record_text(1, make_state("install_a")));
  // The slot that cannot be opened is the newer one. Falling back to generation 1 in b would
  // silently load old state, so the open has to fail instead.
  write_slot('a', record_text(2, make_state("install_a")));
#ifdef _WIN32
  // Another program holds the slot and shares nothing with us.
  auto held = platform::File::open(slot('a'), {.share_read = false, .share_write = false, .share_delete = false});
  ASSERT_TRUE(held) << held.error().to_string();
#else
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser opens every file: no plain slot here cannot be opened";
  ASSERT_EQ(::chmod(slot('a').c_str(), 0), 0);
#endif
  auto journal = open_state_journal(dir_);
  ASSERT_FALSE(journal);
  // Only the start is compared, because the rest is the system's own message.
  EXPECT_TRUE(journal.error().to_string().starts_with("nao foi possivel abrir " + platform::path_to_utf8(slot('a')) +
                                                     ": "))
      << journal.error().to_string();
}

}  // namespace
}  // namespace norva::launcher
