/*
 * Starts from one marker that is granted the retry and breaks one condition at a time, so a
 * refusal can be traced to that condition. Most checks pair the answer with the claim file in a
 * temporary folder, because the two must agree: a grant leaves a claim, a refusal adds none. The
 * remaining tests vary the player's preference, the engine packages, earlier claims and a failing
 * disk operation.
 */
#include "launcher/src/graphics/selection/graphics_deferred_resume.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;
using test::file_text;
using test::kBuild;

constexpr EnginePackageFlags kAll{true, true, true};

// A first calibration of kBuild cut short: the software renderer on dx12, one hardware route
// deferred before it was measured.
GraphicsSetupMarker deferred_marker() {
  // With a single candidate in the audit, spoiling that candidate leaves nothing else that could
  // earn the retry. The rows below that edit a candidate rely on this.
  GraphicsSetupMarker m = test::deferred_software_fallback_marker();
  m.diagnosticCodes = {"NRV-GFX-206"};
  m.qualifiedProfiles.clear();
  m.selectionAudit->candidates = {test::candidate("vulkan", "gpu-c", "deferred")};
  m.selectionAudit->candidates[0].evidence = "unmeasured";
  return m;
}

// Builds the exact text expected in the claim file. The ids are pasted between the brackets as
// they stand, so the caller supplies the JSON quotes: "\"build-7\"" gives ["build-7"].
std::string claimed(const std::string& ids) {
  return R"({"schemaVersion":1,"calibrationVersion":11,"buildIds":[)" + ids + "]}";
}

TEST(DeferredResumeDecisionTest, EachTestOnTheMarkerRefusesWithoutTouchingTheFile) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so a plain function pointer can hold them. Several reach
    // straight into the audit and its first candidate, so the base marker must have both.
    void (*change)(GraphicsSetupMarker&);
  } cases[] = {
      {"schema", [](GraphicsSetupMarker& m) { m.schemaVersion = 1; }},
      {"calibration version", [](GraphicsSetupMarker& m) { m.calibrationVersion = 10; }},
      {"another build", [](GraphicsSetupMarker& m) { m.selectedBuildId = "build-8"; }},
      {"unconfirmed", [](GraphicsSetupMarker& m) { m.applicationConfirmed = false; }},
      {"pending", [](GraphicsSetupMarker& m) { m.pendingApplicationProfile = "software"; }},
      {"hardware", [](GraphicsSetupMarker& m) { m.softwareRenderer = false; }},
      {"software on vulkan", [](GraphicsSetupMarker& m) { m.selectedBackend = "vulkan"; }},
      {"manual", [](GraphicsSetupMarker& m) { m.selectionMode = "manual"; }},
      {"inconclusive", [](GraphicsSetupMarker& m) { m.selectionState = "inconclusive"; }},
      {"no fallback code", [](GraphicsSetupMarker& m) { m.diagnosticCodes = {"NRV-GFX-205"}; }},
      {"software interrupted", [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"software"}; }},
      {"no audit", [](GraphicsSetupMarker& m) { m.selectionAudit.reset(); }},
      {"audit of another build", [](GraphicsSetupMarker& m) { m.selectionAudit->buildId = "build-8"; }},
      {"invalid audit", [](GraphicsSetupMarker& m) { m.selectionAudit->baselineStatus = "maybe"; }},
      {"no candidates", [](GraphicsSetupMarker& m) { m.selectionAudit->candidates.clear(); }},
      {"cpu candidate", [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].adapterKind = "cpu"; }},
      {"unknown kind", [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].adapterKind = "unknown"; }},
      {"measured candidate", [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].evidence = "eligible"; }},
      {"candidate not deferred",
       [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].decision = "not-selected"; }},
      {"candidate that ran", [](GraphicsSetupMarker& m) { m.selectionAudit->candidates[0].application = "failed"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    GraphicsSetupMarker m = deferred_marker();
    c.change(m);
    EXPECT_FALSE(should_resume_deferred_calibration(dir.path(), m, kBuild, kAll));
    // A claim written during a refusal would spend the build's retry although no calibration
    // followed, so the file must not exist at all.
    EXPECT_FALSE(platform::symlink_status(dir.path() / kDeferredResumeFile).has_value());
  }

  // The control: the same marker unchanged, and a "software-fallback" state, are granted.
  for (std::string_view state : {"deferred", "software-fallback"}) {
    // A fresh folder for each state: the claim left by "deferred" would otherwise refuse
    // "software-fallback".
    TempDir dir;
    GraphicsSetupMarker m = deferred_marker();
    m.selectionState = state;
    EXPECT_TRUE(should_resume_deferred_calibration(dir.path(), m, kBuild, kAll)) << state;
  }
}

TEST(DeferredResumeDecisionTest, ThePlayersEngineIsKept) {
  TempDir dir;
  // The second value is the engine number: 4 is a chosen engine, while the nullopt further down
  // means automatic selection.
  ASSERT_TRUE(write_renderer_preference(dir.path() / kRendererPreferenceFile, {1, 4}).has_value());
  EXPECT_FALSE(should_resume_deferred_calibration(dir.path(), deferred_marker(), kBuild, kAll));
  EXPECT_FALSE(platform::symlink_status(dir.path() / kDeferredResumeFile).has_value());
  // Automatic selection as the preference does not block it.
  ASSERT_TRUE(write_renderer_preference(dir.path() / kRendererPreferenceFile, {1, std::nullopt}).has_value());
  // Works in the same folder because the refusal above left no claim behind.
  EXPECT_TRUE(should_resume_deferred_calibration(dir.path(), deferred_marker(), kBuild, kAll));
}

TEST(DeferredResumeDecisionTest, ResumableCandidateNeedsItsEnginePackage) {
  struct Case {
    std::string backend;
    // The rows show what each flag admits: the first dx11 and dx11-fl10_0, the second
    // native-direct2d, the third native-skia-gpu. native-d3d11 is refused with the first and third
    // set, so it depends on the second. dx12, vulkan and gl pass with no flags.
    EnginePackageFlags packages;
    bool resumable;
  } cases[] = {
      {"dx12", {}, true},
      {"vulkan", {}, true},
      {"gl", {}, true},
      {"dx11", {}, false},
      {"dx11", {true, false, false}, true},
      {"dx11-fl10_0", {true, false, false}, true},
      {"native-d3d11", {true, false, true}, false},
      {"native-direct2d", {false, true, false}, true},
      {"native-skia-gpu", {true, true, false}, false},
      {"native-skia-gpu", {false, false, true}, true},
  };
  for (const Case& c : cases) {
    GraphicsSelectionAudit audit = *deferred_marker().selectionAudit;
    audit.candidates = {test::candidate(c.backend, "gpu-c", "deferred")};
    // The base marker uses "unmeasured"; this covers the other evidence value that counts as not
    // yet measured.
    audit.candidates[0].evidence = "incomplete";
    EXPECT_EQ(audit_has_resumable_candidate(audit, kBuild, c.packages), c.resumable) << c.backend;
  }
  // Any candidate in the audit will do, not only the first.
  GraphicsSelectionAudit audit = *deferred_marker().selectionAudit;
  // The dx11 entry goes in front and fails for lack of its package, so the search has to go on to
  // the vulkan entry behind it.
  audit.candidates.insert(audit.candidates.begin(), test::candidate("dx11", "gpu-a", "deferred"));
  audit.candidates[0].evidence = "unmeasured";
  EXPECT_TRUE(audit_has_resumable_candidate(audit, kBuild, EnginePackageFlags{}));
}

TEST(DeferredResumeDecisionTest, TheRetryIsClaimedOncePerBuild) {
  TempDir dir;
  const auto path = dir.path() / kDeferredResumeFile;
  EXPECT_TRUE(should_resume_deferred_calibration(dir.path(), deferred_marker(), kBuild, kAll));
  EXPECT_EQ(file_text(path), claimed("\"build-7\""));
  // Marker and build are the same as in the first call, so the claim on disk is the one thing that
  // can turn the answer to false.
  EXPECT_FALSE(should_resume_deferred_calibration(dir.path(), deferred_marker(), kBuild, kAll));
  EXPECT_EQ(file_text(path), claimed("\"build-7\""));

  // A record it cannot use blocks the retry and stays as it is.
  TempDir unusable;
  ASSERT_TRUE(base::replace_file_atomically(unusable.path() / kDeferredResumeFile, claimed("")).has_value());
  EXPECT_FALSE(should_resume_deferred_calibration(unusable.path(), deferred_marker(), kBuild, kAll));
  EXPECT_EQ(file_text(unusable.path() / kDeferredResumeFile), claimed(""));
}

TEST(DeferredResumeDecisionTest, NoRetryWithoutTheClaimOnDisk) {
  TempDir dir;
  const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
  {
    // Makes the first file move fail with the injected error, so the claim cannot be put in place.
    // The hook lives as long as this block, which lets the last call below run against a working
    // disk.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(platform::faults::FaultPoint::move, 1, denied));
    EXPECT_FALSE(should_resume_deferred_calibration(dir.path(), deferred_marker(), kBuild, kAll));
  }
  EXPECT_FALSE(platform::symlink_status(dir.path() / kDeferredResumeFile).has_value());
  // Nothing was claimed, so the next start may still have the retry.
  EXPECT_TRUE(should_resume_deferred_calibration(dir.path(), deferred_marker(), kBuild, kAll));
}

}  // namespace
}  // namespace norva::launcher
