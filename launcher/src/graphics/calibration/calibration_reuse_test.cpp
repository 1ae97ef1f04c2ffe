/*
 * Exercises carry-over and stamping against a temporary data folder that holds a setup marker and
 * a renderer summary. Scenarios start from the marker of selection_marker() and bend it, the given
 * key or the summary before the call. The outcome is then read from the returned value together
 * with the files, because a false return alone does not tell an untouched folder from a cleared
 * one. Table rows rebuild the folder, so no row sees what an earlier one wrote.
 */
#include "launcher/src/graphics/calibration/calibration_reuse.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/crypto/token.h"
#include "launcher/src/boot/graphics_boot_profile.h"
#include "launcher/src/graphics/records/renderer_summary.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "launcher/src/install/runtime_test_support.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using test::selection_marker;

// Has to differ from test::kBuild: the rows named after this build and another build rest on that
// difference.
constexpr std::string_view kNewBuild = "build-8";

// JSON of a renderer summary with `engines` entries. `extra_strength` goes into the array as it
// is, so it must arrive with its JSON quotes, and giving one also turns comparablePeers from 0 to
// 1.
std::string summary(std::string_view build, int engines, std::string extra_strength = "") {
  std::string list;
  for (int e = 1; e <= engines; ++e) {
    if (!list.empty()) list += ",";
    // Capping at 10 makes summary(build, 11) end with engine 10 twice rather than name an engine
    // 11.
    list += R"({"engine":)" + std::to_string(std::min(e, 10)) + R"(,"adapterSelector":"gpu-a","fps":60,)" +
            R"("typicalGapMs":16,"longestGapMs":30,"comparablePeers":)" + (extra_strength.empty() ? "0" : "1") +
            R"(,"strengths":[)" + extra_strength + "]}";
  }
  // The build id is the part a carry-over has to replace; version 11 matches the one the carried
  // case parses with.
  return R"({"schemaVersion":1,"calibrationVersion":11,"buildId":")" + std::string(build) + R"(","engines":[)" + list +
         "]}";
}

// Gives each test its own data folder, with helpers to read the stored key and to compare the
// folder before and after a call.
class CalibrationReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh id in the name keeps tests that run at the same time out of each other's folder.
    data_ = fs::temp_directory_path() / platform::path_from_utf8(base::new_prefixed_id("norva-reuse"));
    ASSERT_TRUE(platform::create_directories(data_));
  }
  // The result is dropped on purpose, so a folder that cannot be removed does not fail a test that
  // passed.
  void TearDown() override { (void)platform::remove_tree(data_); }
  // Dereferenced unchecked: this relies on selection_marker() carrying a key.
  Key key() const { return *selection_marker().compatibilityKey; }
  std::map<std::string, std::string> files() const { return test::snapshot(data_); }

  fs::path data_;
};

// One scenario per row of the reuse table: what the call returns and whether the files change.
TEST_F(CalibrationReuseTest, MarkerAndKeyDecideBetweenNothingClearingAndCarryOver) {
  // Both `unchanged` and `cleared` go with a false return, so each row also states what must
  // happen to the files.
  enum class Effect { unchanged, cleared, carried };
  struct Case {
    const char* name;
    std::function<void(GraphicsSetupMarker&)> marker;  // nothing stored when empty
    // Edits an optional that starts as the marker's own key, so a row can alter one field or drop
    // the key altogether.
    std::function<void(std::optional<Key>&)> given;
    std::string_view build;
    Effect effect;
  };
  // Not the same as an empty function: `none` stores the marker unaltered, while `{}` stores no
  // marker at all.
  const auto none = [](GraphicsSetupMarker&) {};
  // Must be a real callable, as `given` is called without a check for emptiness.
  const auto same = [](std::optional<Key>&) {};
  const Case cases[] = {
      {"no-marker", {}, same, kNewBuild, Effect::unchanged},
      {"no-key-other-build", none, [](auto& k) { k.reset(); }, kNewBuild, Effect::cleared},
      {"no-key-this-build", none, [](auto& k) { k.reset(); }, test::kBuild, Effect::unchanged},
      {"marker-without-key", [](auto& m) { m.compatibilityKey.reset(); }, same, kNewBuild, Effect::cleared},
      {"mask-differs", none, [](auto& k) { k->backendMask = 25; }, kNewBuild, Effect::cleared},
      {"given-key-ill-formed", none, [](auto& k) { k->environmentKey.pop_back(); }, kNewBuild, Effect::cleared},
      {"same-key-this-build", none, same, test::kBuild, Effect::unchanged},
      {"software-on-vulkan",
       [](auto& m) {
         // The given key still matches in this row, so the clearing comes from the marker's
         // renderer and backend, not from the key.
         m.softwareRenderer = true;
         m.selectedBackend = "vulkan";
       },
       same, kNewBuild, Effect::cleared},
      {"not-confirmed", [](auto& m) { m.applicationConfirmed = false; }, same, kNewBuild, Effect::cleared},
      {"adapter-refresh", [](auto& m) { m.selectionState = "adapter-refresh"; }, same, kNewBuild, Effect::cleared},
      {"measured", none, same, kNewBuild, Effect::carried},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::remove_tree(data_);
    // Cleared and carried rows change the files, so the folder is recreated before the next row.
    ASSERT_TRUE(platform::create_directories(data_));
    if (c.marker) {
      GraphicsSetupMarker marker = selection_marker();
      c.marker(marker);
      test::store_marker(data_, marker);
    }
    // Stored even in the row without a marker, which shows that the summary alone is left
    // untouched.
    test::write_file(data_, "graphics-renderer-summary.json", summary(test::kBuild, 1));
    std::optional<Key> given = key();
    c.given(given);
    const auto before = files();
    auto reused = reuse_calibration_for_build(data_, c.build, given);
    // A calibration that is cleared still counts as success: the refusal is the value false, not
    // an error.
    ASSERT_TRUE(reused) << reused.error().to_string();
    EXPECT_EQ(*reused, c.effect == Effect::carried);
    const auto after = files();
    switch (c.effect) {
      case Effect::unchanged:
        EXPECT_EQ(after, before);
        break;
      case Effect::cleared:
        // Marker and summary must go together; neither may outlive the other.
        EXPECT_FALSE(after.contains("graphics-setup.json"));
        EXPECT_FALSE(after.contains("graphics-renderer-summary.json"));
        break;
      case Effect::carried:
        // `at` throws when the file is gone, so this also demands that the marker still exists.
        // Its new content is checked in the next test.
        EXPECT_NE(after.at("graphics-setup.json"), before.at("graphics-setup.json"));
        // The summary was written for test::kBuild but is parsed here with the new build's id.
        EXPECT_TRUE(parse_renderer_results(after.at("graphics-renderer-summary.json"), kNewBuild, 11));
        break;
    }
  }
}

// The selection and its key survive the move, but whatever was confirmed in the application under
// the old build has to be earned again.
TEST_F(CalibrationReuseTest, CarryOverHandsTheMarkerToTheNewBuild) {
  GraphicsSetupMarker marker = selection_marker();
  // Three different states, to show which ones are reset: confirmed and pending return to
  // "not-run", a failure is kept.
  marker.selectionAudit->candidates[0].application = "confirmed";
  marker.selectionAudit->candidates[1].application = "pending";
  marker.selectionAudit->candidates[2].application = "failed";
  test::store_marker(data_, marker);
  auto reused = reuse_calibration_for_build(data_, kNewBuild, key());
  ASSERT_TRUE(reused);
  EXPECT_TRUE(*reused);
  auto after = load_setup_marker(data_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->selectedBuildId, kNewBuild);
  EXPECT_FALSE(after->applicationConfirmed);
  EXPECT_TRUE(after->adapterRebindPending);
  EXPECT_FALSE(after->pendingApplicationProfile);
  EXPECT_EQ(after->compatibilityKey, marker.compatibilityKey);
  ASSERT_TRUE(after->selectionAudit);
  EXPECT_EQ(after->selectionAudit->buildId, kNewBuild);
  // The audit still names the build the calibration came from, although buildId now names the new
  // one.
  EXPECT_EQ(after->selectionAudit->referenceBuild, std::string(test::kBuild));
  EXPECT_EQ(after->selectionAudit->candidates[0].application, "not-run");
  EXPECT_EQ(after->selectionAudit->candidates[1].application, "not-run");
  EXPECT_EQ(after->selectionAudit->candidates[2].application, "failed");
}

// A bad summary does not stop the marker's carry-over. The first sample has eleven entries with
// engine 10 repeated, the second a "less-memory" strength; both must stay byte for byte as they
// were.
TEST_F(CalibrationReuseTest, SummaryThatBreaksItsRulesIsLeftAsItIs) {
  for (const std::string& bad : {summary(test::kBuild, 11), summary(test::kBuild, 1, R"("less-memory")")}) {
    SCOPED_TRACE(bad);
    // Stored again on each pass, because the previous call has already handed the marker to
    // kNewBuild.
    test::store_marker(data_, selection_marker());
    test::write_file(data_, "graphics-renderer-summary.json", bad);
    auto reused = reuse_calibration_for_build(data_, kNewBuild, key());
    ASSERT_TRUE(reused);
    EXPECT_TRUE(*reused);
    EXPECT_EQ(test::file_text(data_ / "graphics-renderer-summary.json"), bad);
  }
}

TEST_F(CalibrationReuseTest, StampRecordsTheKeyOnlyForAQualifiedSelectionOfThisBuild) {
  Key fresh = key();
  // Differs from the marker's own key, otherwise a stamped marker would look the same as an
  // untouched one.
  fresh.clientKey = "fedcba9876543210";
  struct Case {
    const char* name;
    std::function<void(GraphicsSetupMarker&)> marker;
    std::optional<Key> given;
    bool stamped;
  };
  const auto none = [](GraphicsSetupMarker&) {};
  const Case cases[] = {
      {"stamped", none, fresh, true},
      {"no-key", none, std::nullopt, false},
      {"ill-formed-key", none,
       Key{fresh.schemaVersion, 10, fresh.clientKey, fresh.selectionKey, fresh.environmentKey, fresh.backendMask},
       false},
      {"other-build", [](auto& m) { m.selectedBuildId = "build-6"; }, fresh, false},
      {"retained-previous", [](auto& m) { m.selectionState = "retained-previous"; }, fresh, false},
      {"no-selector",
       [](auto& m) {
         // Selector and kind are dropped together, so the row describes a selection with no
         // adapter rather than half of one.
         m.selectedAdapterSelector.reset();
         m.selectedAdapterKind.reset();
       },
       fresh, false},
      {"not-1x-eligible", [](auto& m) { m.qualifiedProfiles[0].baseline1xEligible = false; }, fresh, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::remove_tree(data_);
    ASSERT_TRUE(platform::create_directories(data_));
    GraphicsSetupMarker marker = selection_marker();
    c.marker(marker);
    test::store_marker(data_, marker);
    const auto before = files();
    // Declining to stamp is also a success, so only the files can show whether the key was
    // written.
    ASSERT_TRUE(reuse_automatic_choice_stamp(data_, test::kBuild, c.given));
    if (!c.stamped) {
      EXPECT_EQ(files(), before);
      continue;
    }
    auto after = load_setup_marker(data_);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->compatibilityKey, fresh);
    // With the old key put back, full equality proves that the stamp changed no other field.
    after->compatibilityKey = marker.compatibilityKey;
    EXPECT_EQ(*after, marker);
  }
}

}  // namespace
}  // namespace norva::launcher
