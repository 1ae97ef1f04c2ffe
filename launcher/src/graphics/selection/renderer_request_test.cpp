/*
 * Runs consume_renderer_request on real files in a temporary folder and checks the returned
 * profile, the text on stderr and the files left behind. The tables cover requests that are
 * absent, discarded and applied. The last two tests inject refused file operations, to separate
 * the one failure that is only printed from those that end the call. Most expectations rest on the
 * shared marker from the test support, whose routes are dx12 on two adapters and vulkan on a
 * third.
 */
#include "launcher/src/graphics/selection/renderer_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/records/client_requests.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
using platform::test::TempDir;
namespace faults = platform::faults;

constexpr EnginePackageFlags kAll{true, true, true};
// With the second flag off, the native Direct3D 11 route drops out, so engine 2 has a profile in
// the marker but cannot be selected.
constexpr EnginePackageFlags kNoNative{true, false, true};

std::string request(std::string_view mode, std::optional<int> engine, std::string_view build = kBuild) {
  std::string text = R"({"schemaVersion":1,"requestedByBuild":")" + std::string(build) +
                     R"(","requestedAtUnixMs":1700000000000,"selectionMode":")" + std::string(mode) + "\"";
  // Without an engine the key is left out altogether, not written as null; request("manual", 4)
  // ends in "engineNumber":4 and the closing brace.
  if (engine) text += ",\"engineNumber\":" + std::to_string(*engine);
  return text + "}";
}

// The shared marker with a native Direct3D 11 route as well.
GraphicsSetupMarker marker_with_native() {
  GraphicsSetupMarker m = test::selection_marker();
  // The route goes into the qualified profiles and, on the next line, into the audit's candidates,
  // so both lists name the same four routes.
  m.qualifiedProfiles.push_back({"native-d3d11", "gpu-d", "discrete", 1, 0.6, "dddddddddddddddd", true, true});
  m.selectionAudit->candidates.push_back(test::candidate("native-d3d11", "gpu-d", "not-selected"));
  return m;
}

std::filesystem::path at(const TempDir& dir, std::string_view name) { return dir.path() / name; }

// Compares names only, not contents; the set makes the directory's iteration order irrelevant.
std::set<std::string> names_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(platform::path_to_utf8(entry.path().filename()));
  return names;
}

TEST(RendererRequestTest, NoRequestFileChangesNothing) {
  for (bool folder : {false, true}) {
    TempDir dir;
    test::store_marker(dir.path(), test::selection_marker());
    // A folder under the request's name counts as no request: it is neither reported nor removed.
    if (folder) {
      ASSERT_TRUE(platform::create_directories(at(dir, kRendererRequestFile)).has_value());
    }
    // Taken after the folder is made, so that the folder itself belongs to the expected names.
    const auto before = names_in(dir);
    testing::internal::CaptureStderr();
    auto consumed = consume_renderer_request(dir.path(), kBuild, kAll);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(consumed.has_value());
    EXPECT_FALSE(consumed->has_value());
    EXPECT_EQ(names_in(dir), before) << folder;
  }
}

// Whatever the reason, a discarded request ends the same way: success without a profile, one
// expected text on stderr, the request replaced by a notice, and the marker, preference and
// automatic choice untouched.
TEST(RendererRequestTest, DiscardedRequests) {
  std::string oversized = request("manual", 4);
  // Trailing spaces keep the JSON valid, and the unpadded request for engine 4 is accepted
  // elsewhere, so only the size can cause the refusal.
  oversized.resize(4097, ' ');
  auto none = [](GraphicsSetupMarker&) {};
  struct Case {
    const char* name;
    std::string text;
    std::function<void(GraphicsSetupMarker&)> change;
    bool marker = true;
    EnginePackageFlags packages = kAll;
    std::string_view line;
  } cases[] = {
      {"4097 bytes", oversized, none, true, kAll, kRendererRequestInvalidLine},
      {"engine 11", request("manual", 11), none, true, kAll, kRendererRequestOutsideContractLine},
      {"engine 11 without a marker", request("manual", 11), none, false, kAll, kRendererRequestNoCalibrationLine},
      {"automatic with an engine", request("automatic", 1), none, true, kAll, kRendererRequestOutsideContractLine},
      {"another build", request("manual", 1, "build-8"), none, true, kAll, kRendererRequestOutsideContractLine},
      {"pending profile", request("manual", 1),
       [](GraphicsSetupMarker& m) { m.pendingApplicationProfile = "dx12@gpu-a"; }, true, kAll,
       kRendererRequestOutsideContractLine},
      {"engine without a profile", request("manual", 2), none, true, kAll, kRendererRequestNotApprovedLine},
      {"engine without its package", request("manual", 2), [](GraphicsSetupMarker& m) { m = marker_with_native(); },
       true, kNoNative, kRendererRequestNotApprovedLine},
      {"automatic with nothing selectable", request("automatic", std::nullopt),
       [](GraphicsSetupMarker& m) {
         // With no entry selectable, collect_selectable_profiles returns an empty list and an
         // automatic request has nothing to resolve to.
         for (auto& p : m.qualifiedProfiles) p.userSelectable = false;
       },
       true, kAll, kRendererRequestNotApprovedLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    GraphicsSetupMarker marker = test::selection_marker();
    c.change(marker);
    if (c.marker) test::store_marker(dir.path(), marker);
    // In the case without a marker this reads "<absent>", so the comparison at the end also shows
    // that none was created.
    const std::string marker_before = file_text(at(dir, kSetupMarkerFile));
    ASSERT_TRUE(base::replace_file_atomically(at(dir, kRendererRequestFile), c.text).has_value());

    testing::internal::CaptureStderr();
    auto consumed = consume_renderer_request(dir.path(), kBuild, c.packages);
    // Compares the whole captured text, so an additional message would fail the case as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    ASSERT_TRUE(consumed.has_value());
    EXPECT_FALSE(consumed->has_value());
    EXPECT_FALSE(present(at(dir, kRendererRequestFile)));
    EXPECT_EQ(file_text(at(dir, kRendererNoticeFile)),
              R"({"schemaVersion":1,"buildId":"build-7","notice":"request-rejected"})");
    EXPECT_EQ(file_text(at(dir, kSetupMarkerFile)), marker_before);
    EXPECT_FALSE(present(at(dir, kRendererPreferenceFile)));
    // The automatic choice is saved only once a profile was found, so a discarded request must not
    // leave this file.
    EXPECT_FALSE(present(at(dir, kAutomaticSelectionFile)));
  }
}

// Uses the marker with four routes, so that engine 2 has a profile too. The automatic case expects
// dx12 on gpu-a with the 2 samples of its qualified entry, while the manual ones expect the single
// sample of theirs.
TEST(RendererRequestTest, AppliedRequests) {
  struct Case {
    const char* name;
    std::string text;
    GraphicsBootProfile profile;
    std::string preference;
  } cases[] = {
      {"manual vulkan", request("manual", 4), test::hardware(kBackendVulkan, "gpu-c"),
       R"({"schemaVersion":1,"engineNumber":4})"},
      {"manual native", request("manual", 2), test::hardware(kBackendNativeD3d11, "gpu-d"),
       R"({"schemaVersion":1,"engineNumber":2})"},
      {"automatic", request("automatic", std::nullopt), test::hardware(kBackendDx12, "gpu-a", 2),
       R"({"schemaVersion":1,"engineNumber":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::store_marker(dir.path(), marker_with_native());
    ASSERT_TRUE(base::replace_file_atomically(at(dir, kRendererRequestFile), c.text).has_value());
    // The backup and the old notice are planted so that their absence at the end proves a removal.
    ASSERT_TRUE(base::replace_file_atomically(at(dir, "graphics-renderer-request.bak"), c.text).has_value());
    ASSERT_TRUE(base::replace_file_atomically(at(dir, kRendererNoticeFile), "{}").has_value());

    testing::internal::CaptureStderr();
    auto consumed = consume_renderer_request(dir.path(), kBuild, kAll);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(consumed.has_value());
    ASSERT_TRUE(consumed->has_value());
    // The first dereference opens the result, the second the optional profile inside it.
    EXPECT_EQ(**consumed, c.profile);

    EXPECT_EQ(file_text(at(dir, kRendererPreferenceFile)), c.preference);
    // Read back through the loader, which also shows that the written marker can be parsed again.
    auto marker = load_setup_marker(dir.path());
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->selectedBackend, backend_name(c.profile.backend));
    EXPECT_EQ(marker->selectedAdapterSelector, c.profile.adapterSelector);
    // The case's name doubles as the expected mode: "automatic" stands for itself, the other names
    // for manual.
    EXPECT_EQ(marker->selectionMode, c.name == std::string_view("automatic") ? "automatic" : "manual");
    EXPECT_FALSE(marker->applicationConfirmed);
    EXPECT_FALSE(marker->pendingApplicationProfile.has_value());
    // The automatic choice is kept for a later return to automatic selection.
    EXPECT_TRUE(present(at(dir, kAutomaticSelectionFile)));
    for (std::string_view gone :
         {"graphics-renderer-request.json", "graphics-renderer-request.bak", "graphics-renderer-notice.json"})
      EXPECT_FALSE(present(at(dir, gone))) << gone;
  }
}

TEST(RendererRequestTest, AFailedSaveOfTheAutomaticChoiceIsOnlyPrinted) {
  TempDir dir;
  test::store_marker(dir.path(), test::selection_marker());
  ASSERT_TRUE(base::replace_file_atomically(at(dir, kRendererRequestFile), request("manual", 4)).has_value());
  testing::internal::CaptureStderr();
  {
    // Matches by the beginning of the file name, so a longer name with this start is refused as
    // well.
    faults::ScopedFaultHook hook(refuse(faults::FaultPoint::create, "graphics-automatic-selection"));
    auto consumed = consume_renderer_request(dir.path(), kBuild, kAll);
    ASSERT_TRUE(consumed.has_value());
    // Compares the optional with a profile, so an empty result fails here too.
    EXPECT_EQ(*consumed, test::hardware(kBackendVulkan, "gpu-c"));
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  // The error's own wording after the colon is left open; only the prefix and a single closing
  // line break are fixed.
  EXPECT_TRUE(printed.starts_with("graphics automatic choice persistence unavailable: ")) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  // The request is removed at the very end, so its absence shows that the call went on past the
  // failed save.
  EXPECT_FALSE(present(at(dir, kRendererRequestFile)));
}

// The request goes last: whatever fails before leaves it for the next start, and a failed removal
// after the preference and the marker were written ends the preparation with that error.
TEST(RendererRequestTest, TheRequestIsRemovedLast) {
  struct Case {
    const char* name;
    faults::FaultPoint point;
    std::string file;
    // These follow from the order of the writes: a refused marker comes after the preference, so
    // that case expects true and false.
    bool preference_written, marker_written;
  } cases[] = {
      {"notice", faults::FaultPoint::remove, "graphics-renderer-notice.json", false, false},
      {"preference", faults::FaultPoint::create, "graphics-renderer-preference", false, false},
      {"marker", faults::FaultPoint::create, "graphics-setup", true, false},
      {"request", faults::FaultPoint::remove, "graphics-renderer-request.json", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::store_marker(dir.path(), test::selection_marker());
    const std::string marker_before = file_text(at(dir, kSetupMarkerFile));
    // Gives the notice case a file whose removal can be refused.
    ASSERT_TRUE(base::replace_file_atomically(at(dir, kRendererNoticeFile), "{}").has_value());
    ASSERT_TRUE(base::replace_file_atomically(at(dir, kRendererRequestFile), request("manual", 4)).has_value());
    {
      // The hook lasts only for this block, so the checks after it read the files without
      // interference.
      faults::ScopedFaultHook hook(refuse(c.point, c.file));
      auto consumed = consume_renderer_request(dir.path(), kBuild, kAll);
      ASSERT_FALSE(consumed.has_value());
      // This is the kind that refuse() injects, so the file operation's error reached the caller
      // and was not replaced by another.
      EXPECT_EQ(consumed.error().os_kind(), base::OsErrorKind::access_denied);
    }
    EXPECT_EQ(file_text(at(dir, kRendererRequestFile)), request("manual", 4));
    EXPECT_EQ(present(at(dir, kRendererPreferenceFile)), c.preference_written);
    // A written marker must differ in text, because engine 4 moves the selection from dx12 to
    // vulkan.
    EXPECT_EQ(file_text(at(dir, kSetupMarkerFile)) != marker_before, c.marker_written);
    if (c.marker_written) {
      EXPECT_EQ(load_setup_marker(dir.path())->selectedBackend, "vulkan");
    }
  }
}

}  // namespace
}  // namespace norva::launcher
