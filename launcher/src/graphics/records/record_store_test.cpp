/*
 * Exercises reading, replacing and removing record files in temporary folders, with injected
 * faults and planted links or folders standing in the way. The reading cases go from text on disk
 * through the size cap and the strict parser to a record or none. The writing cases check the
 * target, its backup and its temporary sibling together, since a failed write must leave the old
 * target whole and no temporary file behind. Fault hooks act only while their scope lasts, so each
 * is closed before the files are inspected or the call is repeated.
 */
#include "launcher/src/graphics/records/record_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "base/files/file_io.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::faults::FaultPoint;
using platform::test::TempDir;

// Reads at most 1 MiB and gives none for any failure, so a missing file simply compares unequal to
// an expected text.
std::optional<std::string> file_text(const std::filesystem::path& path) {
  auto text = base::read_file_capped(path, 1 << 20);
  if (!text) return std::nullopt;
  return *text;
}

// Creates no folders, so the parent must exist already. A failed ASSERT leaves this helper only,
// not the test that called it.
void put(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
}

// Does not follow links: a link left at a temporary or backup name is seen even when its target is
// missing.
bool present(const std::filesystem::path& path) { return platform::symlink_status(path).has_value(); }

// This is a pointer to the strict parser, not a record; the read functions below take it as their
// parser argument.
const auto kProfile = parse_record<GraphicsFunctionalProfile>;

// Because the extension is replaced, two files in one folder that differ only in their extension
// would share the same temporary and backup names.
TEST(RecordStoreTest, SiblingsReplaceTheExtension) {
  EXPECT_EQ(temporary_sibling("d/graphics-setup.json"), std::filesystem::path("d/graphics-setup.tmp"));
  EXPECT_EQ(backup_sibling("d/graphics-setup.json"), std::filesystem::path("d/graphics-setup.bak"));
  EXPECT_EQ(backup_sibling("d/plain"), std::filesystem::path("d/plain.bak"));
}

TEST(RecordStoreTest, ReadsOnlyStrictDocumentsWithinTheCap) {
  TempDir dir;
  const std::string good =
      R"({"schemaVersion":1,"confirmedByBuild":"b","backend":"dx12","adapterSelector":"s","adapterKind":"hardware"})";
  // Trailing blanks are allowed but count towards the cap, hence the size plus 4 for four of them.
  // An array is read by field position and must hold exactly the five fields: four or six values
  // are refused. Repeated and unknown keys, a byte order mark and other text after the value are
  // refused as well.
  struct Case {
    std::string text;
    uint64_t cap;
    bool reads;
  } cases[] = {
      {good, good.size(), true},
      {good, good.size() - 1, false},
      {good + "\n \t\r", good.size() + 4, true},
      {"\xEF\xBB\xBF" + good, 4096, false},
      {"", 4096, false},
      {good + "x", 4096, false},
      {R"({"schemaVersion":1,"schemaVersion":1,"confirmedByBuild":"b","backend":"dx12","adapterSelector":"s","adapterKind":"hardware"})",
       4096, false},
      {R"({"schemaVersion":1,"confirmedByBuild":"b","backend":"dx12","adapterSelector":"s","adapterKind":"hardware","x":1})",
       4096, false},
      {R"([1,"b","dx12","s","hardware"])", 4096, true},
      {R"([1,"b","dx12","s"])", 4096, false},
      {R"([1,"b","dx12","s","hardware",null])", 4096, false},
      {std::string(127, '[') + std::string(127, ']'), 4096, false},
  };
  for (const auto& c : cases) {
    put(dir / "p.json", c.text);
    EXPECT_EQ(read_record_file(dir / "p.json", c.cap, kProfile).has_value(), c.reads) << c.text << " cap " << c.cap;
  }
  // A missing file gives the same empty result as a bad one; the caller cannot tell them apart.
  EXPECT_FALSE(read_record_file(dir / "absent.json", 4096, kProfile).has_value());
}

TEST(RecordStoreTest, BackupIsReadOnlyWhenTheFileGivesNone) {
  TempDir dir;
  auto path = dir / "p.json";
  // At first only the backup exists. The next steps add a main file that does not parse, then one
  // that does, and only the last one wins over the backup.
  put(backup_sibling(path), R"([1,"old","dx12","s","hardware"])");
  EXPECT_EQ(read_record_with_backup(path, 4096, kProfile)->confirmedByBuild, "old");
  put(path, "{broken");
  EXPECT_EQ(read_record_with_backup(path, 4096, kProfile)->confirmedByBuild, "old");
  put(path, R"([1,"new","dx12","s","hardware"])");
  EXPECT_EQ(read_record_with_backup(path, 4096, kProfile)->confirmedByBuild, "new");
}

TEST(RecordStoreTest, ReplaceCreatesFoldersAndKeepsABackupOfTheNewContent) {
  TempDir dir;
  auto path = dir.path() / "a" / "b" / "p.json";
  ASSERT_TRUE(replace_file_with_backup(path, "one").has_value());
  ASSERT_TRUE(replace_file_with_backup(path, "two").has_value());
  EXPECT_EQ(file_text(path), "two");
  // The backup holds "two", not "one": it is a second copy of the latest record and not a way back
  // to the previous one.
  EXPECT_EQ(file_text(backup_sibling(path)), "two");
  EXPECT_FALSE(present(temporary_sibling(path)));
}

TEST(RecordStoreTest, ReplaceWritesThroughNoStaleTemporaryOrLink) {
  TempDir dir;
  auto path = dir / "p.json";
  put(dir / "victim", "keep");
  // The link stands at the name the writer uses for its temporary file. If that file were opened
  // through the link, "new" would end up in the victim.
  if (!platform::test::make_file_link(dir / "victim", temporary_sibling(path))) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(replace_file_without_backup(path, "new").has_value());
  EXPECT_EQ(file_text(path), "new");
  EXPECT_EQ(file_text(dir / "victim"), "keep");
  EXPECT_FALSE(present(backup_sibling(path)));
}

// A folder left at the record's name is removed for the record; one that cannot be removed fails
// the write and leaves no temporary file.
TEST(RecordStoreTest, AFolderAtTheTargetGivesWayOrFailsTheWriteWithoutATemporary) {
  TempDir dir;
  auto path = dir / "p.json";
  ASSERT_TRUE(platform::create_directories(path).has_value());
  // A file inside makes the folder non-empty, so its whole content has to be removed before the
  // record can take the name.
  put(path / "inside", "theirs");
  {
    // Only the removal of this exact path is refused. The hook ends with the block, so the same
    // write further down meets no fault and succeeds.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_at(
        platform::faults::FaultPoint::remove, path, {5, base::OsErrorKind::access_denied, "injected"}));
    EXPECT_FALSE(replace_file_with_backup(path, "x").has_value());
  }
  EXPECT_FALSE(present(temporary_sibling(path)));
  EXPECT_EQ(file_text(path / "inside"), "theirs");
  ASSERT_TRUE(replace_file_with_backup(path, "x").has_value());
  EXPECT_EQ(file_text(path), "x");
  EXPECT_EQ(file_text(backup_sibling(path)), "x");
}

// Every failing step of either replace keeps the old target.
TEST(RecordStoreTest, AFailureAtAnyStepLeavesACompleteTarget) {
  const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
  for (bool with_backup : {true, false}) {
    for (FaultPoint point :
         {FaultPoint::create, FaultPoint::write, FaultPoint::flush, FaultPoint::move, FaultPoint::remove}) {
      TempDir dir;
      auto path = dir / "p.json";
      put(path, "old");
      put(backup_sibling(path), "older");
      base::Result<void> result;
      {
        // The fault hits the first time the step is reached and passes later ones, so it strikes
        // the earliest use of that step in the write.
        platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(point, 1, denied));
        result = with_backup ? replace_file_with_backup(path, "new") : replace_file_without_backup(path, "new");
      }
      auto target = file_text(path);
      SCOPED_TRACE(testing::Message() << "point " << static_cast<int>(point) << " backup " << with_backup);
      // Either complete text is accepted, because a refused step need not fail the write. The next
      // check ties the two together: success is reported exactly when the new text is in place.
      ASSERT_TRUE(target == "old" || target == "new");
      EXPECT_EQ(result.has_value(), target == "new");
      // The condition reads as (with_backup && result): the backup changes only after a successful
      // write that keeps one, and is "older" in the other cases.
      EXPECT_EQ(file_text(backup_sibling(path)), with_backup && result ? "new" : "older");
    }
  }
}

// Once the target is in place, a failure at any step of the backup's own write is ignored and
// keeps the older backup whole.
TEST(RecordStoreTest, AFailedBackupKeepsTheOlderOne) {
  const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
  for (FaultPoint point :
       {FaultPoint::remove, FaultPoint::create, FaultPoint::write, FaultPoint::flush, FaultPoint::move}) {
    SCOPED_TRACE(testing::Message() << "point " << static_cast<int>(point));
    TempDir dir;
    auto path = dir / "p.json";
    put(path, "old");
    put(backup_sibling(path), "older");
    // Lets the target's own move through, then fails the point for the rest of the write.
    int moves = 0;
    // For the create step, the target's own create sees a count of 0 and passes, while the
    // backup's sees 1 and is denied. For the move step, the first move raises the count to 1 and
    // passes, and the backup's raises it to 2 and is denied.
    auto after_target = [&](FaultPoint p, const std::filesystem::path&) -> std::optional<base::OsError> {
      if (p == FaultPoint::move && ++moves == 1) return std::nullopt;
      if (moves >= 1 && p == point) return denied;
      return std::nullopt;
    };
    {
      platform::faults::ScopedFaultHook hook(after_target);
      // The caller gets success although the backup failed, since the target already holds the new
      // record.
      EXPECT_TRUE(replace_file_with_backup(path, "new").has_value());
    }
    EXPECT_EQ(file_text(path), "new");
    EXPECT_EQ(file_text(backup_sibling(path)), "older");
    EXPECT_FALSE(present(temporary_sibling(path)));
  }
}

// The client writes into the same folder and may leave a link at a record's backup name: the
// backup replaces the link and never writes into the file behind it.
TEST(RecordStoreTest, ALinkAtTheBackupIsReplacedNotWrittenThrough) {
  struct Writer {
    std::string_view file;
    std::function<base::Result<void>(const std::filesystem::path&)> write;
  };
  // Each writer is a separate public function with its own path to the disk, so each has to show
  // that it replaces the link.
  const Writer writers[] = {
      {kSetupMarkerFile, [](const auto& path) { return write_setup_marker(path, test::valid_marker()); }},
      {kCalibrationJournalFile,
       [](const auto& path) { return write_calibration_journal(path, new_calibration_journal("build-1", 1)); }},
      {kRendererPreferenceFile,
       [](const auto& path) {
         return write_renderer_preference(path, {1, 3});
       }},
  };
  struct Link {
    const char* kind;
    bool (*make)(const std::filesystem::path&, const std::filesystem::path&);
  };
  // A hard link is a second name for the same file and looks like a regular file, so for that kind
  // only the victim's unchanged text reveals a write into it. For a symbolic link the status check
  // below tells as well.
  const Link links[] = {{"symbolic", platform::test::make_file_link}, {"hard", platform::test::make_hard_link}};
  int kinds_made = 0;
  for (const Link& link : links) {
    bool made = false;
    for (const Writer& writer : writers) {
      SCOPED_TRACE(testing::Message() << link.kind << " link, " << writer.file);
      TempDir dir;
      const auto path = dir / std::string(writer.file);
      put(dir / "victim", "keep");
      // A kind of link that cannot be made ends the loop over the writers and leaves made false;
      // the other kind is still tried.
      if (!link.make(dir / "victim", backup_sibling(path))) break;
      made = true;
      ASSERT_TRUE(writer.write(path).has_value());
      EXPECT_EQ(file_text(dir / "victim"), "keep");
      auto backup = platform::symlink_status(backup_sibling(path));
      ASSERT_TRUE(backup.has_value());
      EXPECT_TRUE(backup->is_regular_file());
      EXPECT_EQ(file_text(backup_sibling(path)), file_text(path));
      EXPECT_FALSE(present(temporary_sibling(path)));
    }
    kinds_made += made;
    // The printed line records which kinds were really tested, which a passing result alone would
    // not tell.
    std::printf("%s link at the backup: %s\n", link.kind, made ? "made and replaced" : "not allowed here");
  }
  // One kind that works is enough for the test to count; it is skipped only when neither could be
  // made.
  if (kinds_made == 0) GTEST_SKIP() << "no links here";
}

// Another program (an antivirus, a reader) may hold the target open with full sharing.
TEST(RecordStoreTest, ReplaceWhileTheTargetIsHeldOpen) {
  TempDir dir;
  auto path = dir / "p.json";
  put(path, "old");
  // The handle lives until the end of the test, so it is open during the replacement and during
  // the checks after it.
  auto held = platform::File::open(path, {});
  ASSERT_TRUE(held.has_value());
  auto result = replace_file_with_backup(path, "new");
  // Whether an open file can be replaced depends on the system, so both outcomes pass, but each
  // must be complete: new text in both files, or the old target without a leftover temporary.
  if (result) {
    EXPECT_EQ(file_text(path), "new");
    EXPECT_EQ(file_text(backup_sibling(path)), "new");
  } else {
    EXPECT_EQ(file_text(path), "old");
    EXPECT_FALSE(present(temporary_sibling(path)));
  }
  std::printf("replace over a held target: %s\n", result ? "replaced" : result.error().to_string().c_str());
}

TEST(RecordStoreTest, NonFiniteRequiredFloatFailsBeforeAnyFileIsTouched) {
  TempDir dir;
  auto path = dir / "m.json";
  GraphicsCalibratedProfileEvidence evidence{.backend = "dx12",
                                             .adapterSelector = "s",
                                             .adapterKind = "hardware",
                                             .antialiasingSamples = 1,
                                             .confidence = std::numeric_limits<double>::quiet_NaN(),
                                             .adapterFingerprint = "f"};
  // JSON has no form for NaN, so the checked serialization fails and the replace function is never
  // called.
  EXPECT_FALSE(write_record_with_backup(path, evidence).has_value());
  EXPECT_FALSE(present(path));
  EXPECT_FALSE(present(temporary_sibling(path)));
  // With a finite number the same record is written, so the NaN alone caused the refusal.
  evidence.confidence = 0.5;
  EXPECT_TRUE(write_record_with_backup(path, evidence).has_value());
}

TEST(RecordStoreTest, JsonValueMembersComeOutInKeyOrder) {
  TempDir dir;
  json::Object object;
  // The members are added in the order b, a and must come out as a, b, so the file's text does not
  // depend on the order of insertion.
  object.push_back("b", json::Value(uint64_t{1}));
  object.push_back("a", json::Value(true));
  ASSERT_TRUE(write_json_value_file(dir / "r.json", json::Value(std::move(object))).has_value());
  EXPECT_EQ(file_text(dir / "r.json"), R"({"a":true,"b":1})");
}

TEST(RecordStoreTest, RemovingRecordFiles) {
  TempDir dir;
  auto path = dir / "p.json";
  // None of the three files exists yet, and that counts as success.
  EXPECT_TRUE(remove_record_files(path).has_value());
  put(path, "x");
  put(backup_sibling(path), "x");
  put(temporary_sibling(path), "x");
  {
    const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
    // The order of removal is file, backup, temporary sibling. Denying the second one leaves the
    // file gone, the backup in place and the temporary sibling never tried, as the three checks
    // after the block confirm.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(FaultPoint::remove, 2, denied));
    EXPECT_FALSE(remove_record_files(path).has_value());
  }
  EXPECT_FALSE(present(path));
  EXPECT_TRUE(present(backup_sibling(path)));
  EXPECT_TRUE(present(temporary_sibling(path)));
  // The main file is already missing here, which must not keep the two siblings from being
  // removed.
  remove_file_with_siblings(path);
  EXPECT_FALSE(present(backup_sibling(path)));
  EXPECT_FALSE(present(temporary_sibling(path)));

  put(dir / std::string(kCompatibilityMarkerFile), "x");
  put(backup_sibling(dir / std::string(kCompatibilityMarkerFile)), "x");
  remove_compatibility_marker(dir.path());
  EXPECT_FALSE(present(dir / std::string(kCompatibilityMarkerFile)));
  // The backup is left alone, so a reader that falls back to it can still find a record after this
  // call.
  EXPECT_TRUE(present(backup_sibling(dir / std::string(kCompatibilityMarkerFile))));
}

}  // namespace
}  // namespace norva::launcher
