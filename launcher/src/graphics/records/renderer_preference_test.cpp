/*
 * Exercises the engine preference from JSON text up to the migration that reads the setup marker.
 * The first tests work on strings alone, separating what parses from what is usable; the later
 * ones place files in a temporary folder and check which of the main file, its backup and the
 * marker decides the result.
 */
#include "launcher/src/graphics/records/renderer_preference.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using Preference = GraphicsRendererPreference;

// Returns void because a fatal gtest assertion needs that. A failure here leaves this helper, not
// the test that called it.
void put(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
}

// Parsing and usability are separate verdicts: 11 fits the one-byte field and is read but not
// usable, while 256 and -1 do not fit and give no record. The array form needs both fields in
// order, so [1] and [1,4,5] fail.
TEST(RendererPreferenceTest, ReadingTheDocument) {
  struct Case {
    const char* text;
    std::optional<Preference> read;
    bool usable;
  } cases[] = {
      {R"({"schemaVersion":1})", Preference{1, std::nullopt}, true},
      {R"({"schemaVersion":1,"engineNumber":null})", Preference{1, std::nullopt}, true},
      {R"({"schemaVersion":1,"engineNumber":0})", Preference{1, 0}, false},
      {R"({"schemaVersion":1,"engineNumber":11})", Preference{1, 11}, false},
      {R"({"schemaVersion":1,"engineNumber":10})", Preference{1, 10}, true},
      {R"({"schemaVersion":2,"engineNumber":1})", Preference{2, 1}, false},
      {R"({"schemaVersion":1,"engineNumber":256})", std::nullopt, false},
      {R"({"schemaVersion":1,"engineNumber":-1})", std::nullopt, false},
      {R"({"schemaVersion":1,"extra":{"a":[1]},"engineNumber":4})", Preference{1, 4}, true},
      {R"({"schemaVersion":1,"engineNumber":4,"engineNumber":4})", std::nullopt, false},
      {R"([1,4])", Preference{1, 4}, true},
      {R"([1,null])", Preference{1, std::nullopt}, true},
      {R"([1])", std::nullopt, false},
      {R"([1,4,5])", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto read = parse_record<Preference>(c.text);
    EXPECT_EQ(read, c.read) << c.text;
    if (read) {
      EXPECT_EQ(is_usable_renderer_preference(*read), c.usable) << c.text;
    }
  }
}

// An empty choice is written as an explicit null, not left out, although the reader accepts both
// forms.
TEST(RendererPreferenceTest, WriterAlwaysWritesTheEngineNumber) {
  EXPECT_EQ(json::to_json(Preference{1, std::nullopt}).value(), R"({"schemaVersion":1,"engineNumber":null})");
  EXPECT_EQ(json::to_json(Preference{1, 4}).value(), R"({"schemaVersion":1,"engineNumber":4})");
}

TEST(RendererPreferenceTest, Migration) {
  // Varies a marker that is otherwise valid, so the mode, backend or schema version under test is
  // what decides the outcome.
  auto marker_text = [](std::string mode, std::string backend, uint32_t schema = 2) {
    auto m = test::valid_marker();
    m.selectionMode = mode;
    m.selectedBackend = backend;
    m.schemaVersion = schema;
    return json::to_json(m).value();
  };
  // An empty setup text means that no marker file is created. Each case without an engine must
  // still migrate successfully, to the automatic choice.
  struct Case {
    std::string setup;
    std::optional<uint8_t> engine;
  } cases[] = {
      {marker_text("manual", "native-skia-gpu"), 10},
      {marker_text("manual", "vulkan"), 4},
      {marker_text("Manual", "vulkan"), std::nullopt},
      {marker_text("automatic", "vulkan"), std::nullopt},
      {marker_text("manual", "vulkan", 1), std::nullopt},
      {marker_text("manual", "metal"), std::nullopt},
      {R"({"schemaVersion":2,"selectedBackend":"vulkan"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    platform::test::TempDir dir;
    if (!c.setup.empty()) put(dir / std::string(kSetupMarkerFile), c.setup);
    auto migrated = migrate_legacy_manual_choice(dir.path());
    ASSERT_TRUE(migrated.has_value());
    EXPECT_EQ(migrated->engineNumber, c.engine) << c.setup;
    // Reads the folder again to prove that the returned choice was also stored.
    EXPECT_EQ(read_renderer_preference(dir.path()), *migrated);
  }
}

TEST(RendererPreferenceTest, MigrationKeepsAUsablePreferenceAndBackupRules) {
  platform::test::TempDir dir;
  auto pref = dir / std::string(kRendererPreferenceFile);
  auto setup = dir / std::string(kSetupMarkerFile);
  put(setup, R"({"schemaVersion":2,"selectionMode":"manual","selectedBackend":"gl"})");
  put(pref, R"({"schemaVersion":1,"engineNumber":null})");
  // The marker asks for "gl", yet the stored null is a valid automatic choice and wins over it.
  EXPECT_EQ(migrate_legacy_manual_choice(dir.path())->engineNumber, std::nullopt);  // usable: left alone
  // A main file that reads but is unusable hides a good backup: the migration replaces it.
  put(pref, R"({"schemaVersion":2})");
  put(backup_sibling(pref), R"({"schemaVersion":1,"engineNumber":3})");
  EXPECT_EQ(read_renderer_preference(dir.path()), std::nullopt);
  // 5 is the engine number of "gl" from the marker; a 3 would mean that the backup had been used.
  EXPECT_EQ(migrate_legacy_manual_choice(dir.path())->engineNumber, 5);
  // An oversized setup file gives way to its backup.
  ASSERT_TRUE(platform::remove_file(pref).has_value());
  // Both files have to go: either one would give a usable choice, and the migration would return
  // before looking at the marker.
  ASSERT_TRUE(platform::remove_file(backup_sibling(pref)).has_value());
  std::string big = R"({"schemaVersion":2,"selectionMode":"manual","selectedBackend":"gl","pad":")";
  // The padding alone is as long as the cap, so the whole text exceeds it while remaining
  // well-formed JSON.
  big += std::string(kMaxLegacyChoiceBytes, 'x') + "\"}";
  put(setup, big);
  put(backup_sibling(setup), R"({"schemaVersion":2,"selectionMode":"manual","selectedBackend":"dx12"})");
  // 1 comes from "dx12" in the backup; 5 would mean that the oversized file had been read.
  EXPECT_EQ(migrate_legacy_manual_choice(dir.path())->engineNumber, 1);
}

}  // namespace
}  // namespace norva::launcher
