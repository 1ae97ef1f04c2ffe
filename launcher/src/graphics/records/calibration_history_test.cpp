/*
 * Tests which history texts are accepted, when the backup is used, and what a write puts on disk.
 * The cases start from one good entry text and change a single detail of it, so a failing case
 * points at one check. Files are written as raw text into a fresh temporary folder and read back
 * through the code under test.
 */
#include "launcher/src/graphics/records/calibration_history.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;

// Passes the checks as it stands, and its keys stand in the order the writer uses, because
// WrittenForm compares whole file texts with it.
const std::string kEntry =
    R"({"backend":"dx12","adapterSelector":"dxgi-luid-0123456789abcdef","adapterKind":"discrete",)"
    R"("adapterFingerprint":"0123456789abcdef","antialiasingSamples":2,"confidence":0.9,"confirmedByBuild":"b-1",)"
    R"("observations":3,"updatedAtUnixMs":1700000000000})";

std::string history_text(const std::string& entry, uint64_t run = 7) {
  return R"({"schemaVersion":2,"calibrationVersion":11,"runSequence":)" + std::to_string(run) +
         R"(,"lastConfidentProfile":)" + entry + "}";
}

// Replaces the first match only. The sixteen hex digits stand in both the selector and the
// fingerprint, so the cases add `","anti` to the pattern to reach the fingerprint. A pattern that
// is not found fails the test, so a case cannot pass on an unchanged entry.
std::string with(std::string entry, const std::string& from, const std::string& to) {
  auto at = entry.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return entry.replace(at, from.size(), to);
}

void put(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
}

// The confidence range includes both ends: 0.82 and 1.0 pass, 0.8199 and 1.0001 do not. Upper-case
// hex digits are accepted in the fingerprint, but fifteen digits instead of sixteen are not.
// "[2,11]" is the positional form, where the fields left off at the end take their defaults.
TEST(CalibrationHistoryTest, UsableEntriesAndDefaults) {
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {
      {history_text(kEntry), true},
      {R"({"schemaVersion":2,"calibrationVersion":11})", true},
      {"[2,11]", true},
      {history_text("null"), true},
      {history_text(with(kEntry, "0123456789abcdef\",\"anti", "0123456789ABCDEF\",\"anti")), true},
      {history_text(with(kEntry, "\"discrete\"", "\"cpu\"")), true},
      {history_text(with(kEntry, "0.9", "0.82")), true},
      {history_text(with(kEntry, "0.9", "1.0")), true},
      {history_text(with(kEntry, "0.9", "0.8199")), false},
      {history_text(with(kEntry, "0.9", "1.0001")), false},
      {history_text(with(kEntry, "\"antialiasingSamples\":2", "\"antialiasingSamples\":3")), false},
      {history_text(with(kEntry, "0123456789abcdef\",\"anti", "0123456789abcde\",\"anti")), false},
      {history_text(with(kEntry, "\"discrete\"", "\"gpu\"")), false},
      {history_text(with(kEntry, "\"dxgi-luid-0123456789abcdef\"", "\"\"")), false},
      {history_text(with(kEntry, "\"observations\":3", "\"observations\":0")), false},
      {history_text(with(kEntry, "1700000000000", "0")), false},
      {history_text(with(kEntry, "\"dx12\"", "\"DX12\"")), false},
      {history_text(with(kEntry, "\"b-1\"", "\"b 1\"")), false},
      {R"({"schemaVersion":1,"calibrationVersion":11})", false},
      {R"({"schemaVersion":2,"calibrationVersion":10})", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    put(dir / "graphics-calibration-history.json", c.text);
    auto h = read_calibration_history(dir.path());
    if (c.usable) {
      // The direct file read skips the usability check, so equality shows that the check passed
      // the parsed value on unchanged.
      EXPECT_EQ(h, *read_calibration_history_file(dir / "graphics-calibration-history.json")) << c.text;
    } else {
      EXPECT_EQ(h, default_calibration_history()) << c.text;
    }
  }
  EXPECT_EQ(default_calibration_history(), (GraphicsCalibrationHistory{2, 11, 0, std::nullopt}));
}

// The run sequence tells where the result came from: 41 is the backup, 9 the main file, 0 the
// default. Parsing is the dividing line: an entry without "observations" does not parse and gives
// way to the backup, while a confidence of 0.5 parses, fails the check and yields the default
// although a good backup lies beside it.
TEST(CalibrationHistoryTest, BackupOnlyWhenTheFileGivesNone) {
  const std::string backup = history_text(kEntry, 41);
  struct Case {
    const char* name;
    std::optional<std::string> main;
    uint64_t expected_run;  // 0: the default history
  } cases[] = {
      {"absent", std::nullopt, 41},
      {"unparsable", std::string("{"), 41},
      {"entry missing a key", history_text(with(kEntry, R"(,"observations":3)", "")), 41},
      {"parses but schema 1", std::string(R"({"schemaVersion":1,"calibrationVersion":11,"runSequence":9})"), 0},
      {"parses but bad entry", history_text(with(kEntry, "0.9", "0.5"), 9), 0},
      {"usable", history_text("null", 9), 9},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "graphics-calibration-history.json";
    put(backup_sibling(path), backup);
    if (c.main) put(path, *c.main);
    EXPECT_EQ(read_calibration_history(dir.path()).runSequence, c.expected_run) << c.name;
  }
}

TEST(CalibrationHistoryTest, WrittenForm) {
  TempDir dir;
  const auto path = dir / "h.json";
  // The largest 64-bit value must come out digit for digit, which a detour through a double would
  // not manage. The absent profile leaves its key out instead of writing null.
  ASSERT_TRUE(write_calibration_history(path, {2, 11, 18446744073709551615u, std::nullopt}).has_value());
  EXPECT_EQ(*base::read_file_capped(path, 4096),
            R"({"schemaVersion":2,"calibrationVersion":11,"runSequence":18446744073709551615})");
  // A confidence of 1.0 shows that a whole number in a floating-point field keeps its ".0" when
  // written.
  auto entry = json::read_record<GraphicsCalibrationHistoryEntry>(with(kEntry, "0.9", "1.0"));
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(write_calibration_history(path, {2, 11, 1, *entry}).has_value());
  EXPECT_EQ(*base::read_file_capped(path, 4096), history_text(with(kEntry, "0.9", "1.0"), 1));
}

}  // namespace
}  // namespace norva::launcher
