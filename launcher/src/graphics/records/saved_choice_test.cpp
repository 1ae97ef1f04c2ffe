/*
 * Exercises the reading of a saved automatic choice against a marker and a list of offered
 * profiles. The helpers build a marker, a choice and an offered profile that agree with each
 * other, so an unchanged set is accepted. One test then alters a single aspect per row and
 * compares the outcome, while the other works on the raw file: its null key, its size cap, its
 * array form and the unused backup.
 */
#include "launcher/src/graphics/records/saved_choice.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

// Shared by the marker's first audit candidate and the saved choice, because the reader demands
// that the two context keys be equal.
const std::string kContext = "1111222233334444";

// Replaces the first candidate's context key with kContext, so that the choice from choice_for
// matches it. The candidates[0] access needs valid_marker to supply an audit with an entry.
GraphicsSetupMarker marker_with_context() {
  auto m = test::valid_marker();
  m.selectionAudit->candidates[0].contextKey = kContext;
  return m;
}

// Copies build id and compatibility key from the given marker, so changes made to the marker
// afterwards make the two disagree. The initializer is positional and must follow the field order
// of SavedChoice.
SavedChoice choice_for(const GraphicsSetupMarker& m) {
  return {1,
          11,
          m.selectedBuildId,
          m.compatibilityKey,
          "dx12",
          test::kSelector,
          "discrete",
          "0123456789abcdef",
          kContext,
          "calibration"};
}

// Backend, selector and kind repeat what choice_for saves; the rest stays at its defaults.
GraphicsBootProfile offered_profile() {
  GraphicsBootProfile p;
  p.backend = kBackendDx12;
  p.adapterSelector = test::kSelector;
  p.adapterKind = "discrete";
  return p;
}

// Each acceptance step of the reading, failing once.
TEST(SavedChoiceTest, EveryStepCanRefuseTheChoice) {
  using Change = std::function<void(SavedChoice&, GraphicsSetupMarker&)>;
  // A row's change may touch the choice, the marker or both. Rows that alter both sides equally,
  // such as the equal invalid keys, show that agreement alone does not get a choice accepted.
  struct Case {
    const char* what;
    Change change;
    bool accepted;
  } cases[] = {
      {"as saved", [](auto&, auto&) {}, true},
      {"origin case", [](auto& c, auto&) { c.origin = "Calibration"; }, false},
      {"other origin", [](auto& c, auto&) { c.origin = "manual"; }, false},
      {"schema", [](auto& c, auto&) { c.schemaVersion = 2; }, false},
      {"calibration version", [](auto& c, auto&) { c.calibrationVersion = 10; }, false},
      {"build", [](auto&, auto& m) { m.selectedBuildId = "build-2", m.selectionAudit->buildId = "build-2"; }, false},
      {"key only saved", [](auto&, auto& m) { m.compatibilityKey.reset(); }, false},
      {"key only in marker", [](auto& c, auto&) { c.compatibilityKey.reset(); }, false},
      {"no keys", [](auto& c, auto& m) { c.compatibilityKey.reset(), m.compatibilityKey.reset(); }, true},
      {"keys differ", [](auto& c, auto&) { c.compatibilityKey->clientKey = "0123456789abcdef"; }, false},
      {"equal invalid keys",
       [](auto& c, auto& m) { c.compatibilityKey->backendMask = 0, m.compatibilityKey->backendMask = 0; }, false},
      {"backend", [](auto& c, auto&) { c.backend = "vulkan"; }, false},
      {"interrupted", [](auto&, auto& m) { m.interruptedApplicationProfiles = {test::kProfileKey}; }, false},
      {"failed application", [](auto&, auto& m) { m.selectionAudit->candidates[0].application = "failed"; }, false},
      {"fingerprint case", [](auto& c, auto&) { c.adapterFingerprint = "0123456789ABCDEF"; }, false},
      {"context", [](auto& c, auto&) { c.contextKey = "1111222233334445"; }, false},
      {"no context",
       [](auto& c, auto& m) {
         // Both sides get the same key, so the refusal comes from the kNoContextKey test and not
         // from a mismatch.
         c.contextKey = "0000000000000000", m.selectionAudit->candidates[0].contextKey = c.contextKey;
       },
       false},
      {"evidence", [](auto&, auto& m) { m.selectionAudit->candidates[0].evidence = "uncertain"; }, false},
      {"deferred", [](auto&, auto& m) { m.selectionAudit->candidates[0].decision = "deferred"; }, false},
      {"context changed", [](auto&, auto& m) { m.selectionAudit->candidates[0].decision = "context-changed"; }, false},
      {"baseline retained", [](auto&, auto& m) { m.selectionAudit->candidates[0].decision = "baseline-retained"; },
       true},
      {"no audit", [](auto&, auto& m) { m.selectionAudit.reset(); }, false},
  };
  platform::test::TempDir dir;
  const GraphicsBootProfile offered[] = {offered_profile()};
  for (const auto& c : cases) {
    // Marker and choice are rebuilt for each row, so no change carries over into the next one.
    auto marker = marker_with_context();
    auto choice = choice_for(marker);
    c.change(choice, marker);
    // Only the choice goes through the file; the marker is passed to the reader directly from
    // memory.
    ASSERT_TRUE(write_automatic_selection(dir / std::string(kAutomaticSelectionFile), choice).has_value());
    auto read = read_saved_choice(dir.path(), marker, offered);
    EXPECT_EQ(read.has_value(), c.accepted) << c.what;
    if (read) {
      EXPECT_EQ(read->profile, offered_profile());
      EXPECT_EQ(read->origin, "calibration");
    }
  }
}

TEST(SavedChoiceTest, FileFormAndCap) {
  platform::test::TempDir dir;
  auto path = dir / std::string(kAutomaticSelectionFile);
  auto marker = marker_with_context();
  // Reset before choice_for copies it, so neither side has a key and the reader's presence check
  // still passes.
  marker.compatibilityKey.reset();
  auto choice = choice_for(marker);
  const GraphicsBootProfile offered[] = {offered_profile()};
  std::string text = json::to_json(choice).value();
  // An absent key is written as an explicit null and not left out.
  EXPECT_NE(text.find(R"("buildId":"build-1","compatibilityKey":null,"backend")"), std::string::npos) << text;
  auto put = [&](std::string t) { ASSERT_TRUE(base::replace_file_atomically(path, t).has_value()); };
  // Trailing spaces bring the file to exactly 4096 bytes without changing the JSON, and that size
  // is still read.
  put(text + std::string(kMaxSavedChoiceBytes - text.size(), ' '));
  EXPECT_TRUE(read_saved_choice(dir.path(), marker, offered));
  // One more space makes 4097 bytes, which is refused although the JSON is the same.
  put(text + std::string(kMaxSavedChoiceBytes + 1 - text.size(), ' '));
  EXPECT_FALSE(read_saved_choice(dir.path(), marker, offered));
  // The record also reads from a JSON array holding its fields in order. This prefix has nine of
  // the ten elements; the origin is the tenth, so nine or eleven elements are refused.
  const std::string array =
      R"([1,11,"build-1",null,"dx12",")" + test::kSelector + R"(","discrete","0123456789abcdef",")" + kContext + R"(")";
  put(array + R"(,"calibration"])");
  EXPECT_TRUE(read_saved_choice(dir.path(), marker, offered));
  put(array + "]");
  EXPECT_FALSE(read_saved_choice(dir.path(), marker, offered));
  put(array + R"(,"calibration",1])");
  EXPECT_FALSE(read_saved_choice(dir.path(), marker, offered));
  // The backup is never read.
  ASSERT_TRUE(base::replace_file_atomically(backup_sibling(path), text).has_value());
  // With the main file gone, only the backup is left, and it holds text that would otherwise be
  // accepted.
  ASSERT_TRUE(platform::remove_file(path).has_value());
  EXPECT_FALSE(read_saved_choice(dir.path(), marker, offered));
}

}  // namespace
}  // namespace norva::launcher
