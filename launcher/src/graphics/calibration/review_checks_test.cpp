/*
 * Starts from a confirmed automatic marker and changes the marker or the review's arguments, to
 * show that each condition can refuse the match by itself. The table runs first, in a folder
 * without a preference file; the preference checks at the end write that file and so must come
 * after it.
 */
#include "launcher/src/graphics/calibration/review_checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

TEST(RuntimeReviewMatchesSetup, Cases) {
  using Change = std::function<void(GraphicsSetupMarker&)>;
  // Clears the selector as well as setting the flag, because a selector left in place would be
  // compared instead of "software". Two later cases set the flag alone to show that.
  auto software = [](GraphicsSetupMarker& m) {
    m.softwareRenderer = true;
    m.selectedAdapterSelector.reset();
  };
  struct Case {
    const char* name;
    Change change;
    std::string backend, selector;
    bool matches;
  } cases[] = {
      {"the confirmed automatic selection", [](auto&) {}, "dx12", "gpu-a", true},
      {"another build", [](auto& m) { m.selectedBuildId = "build-8"; }, "dx12", "gpu-a", false},
      {"another backend", [](auto&) {}, "vulkan", "gpu-a", false},
      {"another adapter", [](auto&) {}, "dx12", "gpu-b", false},
      {"software selection", software, "dx12", "software", true},
      {"software marker naming a selector", [](auto& m) { m.softwareRenderer = true; }, "dx12", "software", false},
      {"software marker naming a selector, same text", [](auto& m) { m.softwareRenderer = true; }, "dx12", "gpu-a",
       true},
      {"no selector, no software", [](auto& m) { m.selectedAdapterSelector.reset(); }, "dx12", "", false},
      {"manual mode", [](auto& m) { m.selectionMode = "manual"; }, "dx12", "gpu-a", false},
      {"not confirmed", [](auto& m) { m.applicationConfirmed = false; }, "dx12", "gpu-a", false},
      {"pending application", [](auto& m) { m.pendingApplicationProfile = "dx12@gpu-a"; }, "dx12", "gpu-a", false},
  };
  platform::test::TempDir dir;
  for (const auto& c : cases) {
    // A fresh marker for each case keeps one change from reaching the next.
    auto marker = test::selection_marker();
    c.change(marker);
    EXPECT_EQ(runtime_review_matches_setup(marker, test::kBuild, c.backend, c.selector, dir.path()), c.matches)
        << c.name;
  }
  EXPECT_FALSE(runtime_review_matches_setup(std::nullopt, test::kBuild, "dx12", "gpu-a", dir.path()));

  // A player's preferred engine: never; a preference without an engine does not stand in the way.
  ASSERT_TRUE(write_renderer_preference(dir.path() / kRendererPreferenceFile, {1, std::nullopt}).has_value());
  // The file now exists but names no engine, so the match still holds.
  EXPECT_TRUE(runtime_review_matches_setup(test::selection_marker(), test::kBuild, "dx12", "gpu-a", dir.path()));
  ASSERT_TRUE(write_renderer_preference(dir.path() / kRendererPreferenceFile, {1, 4}).has_value());
  // The marker and arguments are those of the previous check. Only the engine number 4 in the
  // rewritten file turns the answer.
  EXPECT_FALSE(runtime_review_matches_setup(test::selection_marker(), test::kBuild, "dx12", "gpu-a", dir.path()));
}

}  // namespace
}  // namespace norva::launcher
