/*
 * Exercises the adapter refresh in three parts: the decisions taken from a marker alone, the
 * rediscovery pass with a scripted runner, and the clearing of records in a temporary folder. The
 * Revalidation fixture supplies the discovery reports and logs each run with its end time, so the
 * tests can tell which families ran and for how long. The PrepareRefresh fixture fills a folder
 * with old records and checks what is left, also after an injected deletion failure. Outcomes are
 * compared by variant index: 0 is Unchanged, 1 is Rebound and 2 is Remeasure.
 */
#include "launcher/src/graphics/preparation/adapter_refresh.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/files/file_io.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/preparation/adapter_refresh_test_support.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
namespace fs = std::filesystem;
constexpr GraphicsBackend kD3d = kBackendNativeD3d11, kD2d = kBackendNativeDirect2d, kSkia = kBackendNativeSkiaGpu;

TEST(AdapterRefreshTest, VolatileSelectorForms) {
  // Both forms end in sixteen hex digits, here in mixed case. The d3d text has 26 characters, so
  // substr(0, 25) below leaves fifteen digits and adding "0" makes seventeen; both must be
  // refused. The upper-case "DXGI" row shows that the prefix, unlike the digits, must match in
  // case.
  const std::string d3d = "dxgi-luid-00000000000Abc1f", skia = "skia-gpu:00000000000Abc1f";
  struct Case {
    GraphicsBackend backend;
    std::string selector;
    bool is_volatile;
  } cases[] = {
      {kD3d, d3d, true},
      {kD2d, d3d, true},
      {kSkia, d3d, false},
      {kSkia, skia, true},
      {kD3d, skia, false},
      {kD3d, d3d + "0", false},
      {kD3d, d3d.substr(0, 25), false},
      {kD3d, "dxgi-luid-00000000000Abc1g", false},
      {kBackendDx12, d3d, false},
      {kSkia, skia + "0", false},
      {kD3d, "DXGI-luid-00000000000Abc1f", false},
  };
  for (const Case& c : cases) {
    GraphicsSetupMarker m = selection_marker();
    // Replaces the qualified list, so the one entry under test decides the result. The marker's
    // own selected profile holds no LUID and adds no key.
    m.qualifiedProfiles = {
        {std::string(backend_name(c.backend)), c.selector, "discrete", 1, 0.9, "aaaaaaaaaaaaaaaa", true, true}};
    EXPECT_EQ(!collect_volatile_bindings(m).empty(), c.is_volatile) << backend_name(c.backend) << " " << c.selector;
  }
}

TEST(AdapterRefreshTest, IdentitiesAndWhetherARefreshIsNeeded) {
  GraphicsSetupMarker m = native_marker();
  // The marker now has five sources of keys: the selected A, the qualified A and B, dx12 on gpu-x,
  // and this Skia entry. The two for A merge and gpu-x holds no LUID, which leaves three.
  m.qualifiedProfiles.push_back(
      {"native-skia-gpu", "skia-gpu:00000000000000a1", "discrete", 1, 0.5, "dddddddddddddddd", true, true});
  EXPECT_EQ(collect_volatile_bindings(m),
            (ProfileKeySet{key(kD3d, kLuidA), key(kD3d, kLuidB), key(kSkia, "skia-gpu:00000000000000a1")}))
      << "the selected profile and its qualified entry give one identity";
  EXPECT_TRUE(needs_adapter_refresh(m, kBuild));
  EXPECT_FALSE(needs_adapter_refresh(m, "build-8")) << "another build never needs a refresh";
  EXPECT_FALSE(marker_needing_adapter_refresh(m, "build-8").has_value());
  EXPECT_FALSE(marker_needing_adapter_refresh(std::nullopt, kBuild).has_value());
  EXPECT_EQ(marker_needing_adapter_refresh(m, kBuild), m);

  GraphicsSetupMarker plain = selection_marker();
  EXPECT_FALSE(needs_adapter_refresh(plain, kBuild));
  // This marker has no volatile selector, as the check above shows, so the state alone must cause
  // the refresh.
  plain.selectionState = "adapter-refresh-ready";
  EXPECT_TRUE(needs_adapter_refresh(plain, kBuild)) << "a refresh left half done";
  plain.selectionState = "adapter-refresh";
  EXPECT_TRUE(needs_adapter_refresh(plain, kBuild));
  plain.selectionState = "adapter-refresh-ready";
  // A different build outweighs the ready state that was enough a moment ago.
  plain.selectedBuildId = "build-8";
  EXPECT_FALSE(needs_adapter_refresh(plain, kBuild));

  GraphicsSetupMarker software = native_marker();
  software.softwareRenderer = true;
  // The selected selector stays a LUID and must be ignored because of the software flag. The
  // qualified entries have to go, since they are collected for a software marker too.
  software.qualifiedProfiles.clear();
  EXPECT_FALSE(needs_adapter_refresh(software, kBuild)) << "a software selection names no adapter";
}

TEST(AdapterRefreshTest, KeepProfileWithPackage) {
  // Each dropped row sets both flags its backend does not need, so a mix-up in the order of the
  // three booleans would show. The rows with all flags false are the backends that need no
  // package.
  struct Case {
    GraphicsBackend backend;
    bool angle, native, skia, kept;
  } cases[] = {
      {kBackendDx11, true, false, false, true},  {kBackendDx11Fl10_0, false, true, true, false},
      {kD3d, false, true, false, true},          {kD2d, true, false, true, false},
      {kSkia, false, false, true, true},         {kSkia, true, true, false, false},
      {kBackendDx12, false, false, false, true}, {kBackendVulkan, false, false, false, true},
      {kBackendGl, false, false, false, true},
  };
  for (const Case& c : cases) {
    auto kept = keep_profile_with_package(hardware(c.backend, "x"), c.angle, c.native, c.skia);
    EXPECT_EQ(kept.has_value(), c.kept) << backend_name(c.backend);
  }
  EXPECT_FALSE(keep_profile_with_package(std::nullopt, true, true, true).has_value());
}

// A client package with the native D3D11 engine only; discovery runs are scripted.
class Revalidation : public ::testing::Test {
 protected:
  // These two files let native_d3d11_package_complete succeed, so the pass reaches the scripted
  // runner. Without them the family would be skipped and runs_ would stay empty.
  Revalidation() {
    put(build_.relativeDir + "/norva-native-d3d11-v1", "norva-native-d3d11-v1\n");
    put(build_.relativeDir + "/native-d3d11/Tovrel-Native-D3D11.exe", "x");
  }
  // A separate void function because the ASSERT macros return from the function they stand in,
  // which a constructor does not allow.
  void put(const std::string& relative, std::string_view text) {
    const fs::path path = root_.path() / relative;
    ASSERT_TRUE(platform::create_directories(path.parent_path()).has_value());
    ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
  }
  base::Result<AdapterRefreshOutcome> revalidate(const GraphicsSetupMarker& marker,
                                                 base::MonotonicTime deadline = base::MonotonicTime::max()) {
    // The return type is spelled out so that both the failure and the scripted report convert to
    // the same Result.
    DiscoveryRunner script = [this](const fs::path&, const fs::path&, const InstalledBuild&, GraphicsBackend family,
                                    const shared::ProgressWindowState&, base::MonotonicTime pass_end,
                                    std::chrono::milliseconds duration) -> base::Result<GraphicsDiscoveryOutcome> {
      // Logged before fail_ is looked at, so a failed run is counted as well.
      runs_.push_back(family);
      pass_ends_.push_back(pass_end);
      EXPECT_EQ(duration, std::chrono::seconds(5));
      if (fail_) return base::fail("worker missing");
      return discovery(family, reported_).outcome;
    };
    return revalidate_adapters(root_.path(), data_.path(), build_, marker, progress_, deadline, script);
  }

  // The tests compare a logged pass end for equality with a later monotonic_now(), which needs a
  // clock that does not move on by itself.
  base::ScopedTestClock clock_;
  platform::test::TempDir root_, data_;
  // The build id must equal the marker's selectedBuildId, or revalidate_adapters returns before
  // any run.
  InstalledBuild build_{"1.0.0", std::string(kBuild), "versions/build-7", "Tovrel.exe"};
  shared::ProgressWindowState progress_{"Tovrel", "", true};
  // Matches the bindings in native_marker, with A on DEV_A and B on DEV_B, so by default the
  // rebinding finds nothing to change.
  std::vector<GraphicsAdapterCandidate> reported_{adapter(kLuidA, "DEV_A"), adapter(kLuidB, "DEV_B")};
  bool fail_ = false;
  std::vector<GraphicsBackend> runs_;
  std::vector<base::MonotonicTime> pass_ends_;
};

TEST_F(Revalidation, OneRunPerFamilyAndMissingPackagesSkipped) {
  GraphicsSetupMarker m = native_marker();
  // The same adapter as the selected profile under a second backend: a separate identity, but no
  // additional family to run.
  m.qualifiedProfiles.push_back({"native-direct2d", kLuidA, "discrete", 1, 0.6, "eeeeeeeeeeeeeeee", true, true});
  m.qualifiedProfiles.push_back(
      {"native-skia-gpu", "skia-gpu:00000000000000a1", "discrete", 1, 0.5, "dddddddddddddddd", true, true});
  testing::internal::CaptureStderr();
  auto outcome = revalidate(m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing Skia package is skipped without a message";
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(runs_, std::vector<GraphicsBackend>{kD3d}) << "native-direct2d is discovered through native-d3d11";
  EXPECT_EQ(outcome->value.index(), 0u) << "the skipped Skia identity is not stale";
  EXPECT_EQ(pass_ends_.front(), base::monotonic_now() + std::chrono::seconds(5))
      << "the pass ends 5 s on, not at the far deadline (which saturates)";
  // The marker was only passed in memory and not stored, so a file here would mean that an
  // unchanged outcome had written one.
  EXPECT_FALSE(fs::exists(data_ / std::string(kSetupMarkerFile)));
}

TEST_F(Revalidation, NothingRunsWhenNotNeededCancelledOrOutOfTime) {
  GraphicsSetupMarker other = native_marker();
  other.selectedBuildId = "build-8";
  ASSERT_EQ(revalidate(other)->value.index(), 0u);

  progress_.cancel_requested = true;
  // The loop stops before its first run, and with no reports a marker outside the refresh states
  // stays unchanged.
  ASSERT_EQ(revalidate(native_marker())->value.index(), 0u);
  GraphicsSetupMarker interrupted = native_marker();
  // The run is still cancelled and there are no reports here either; only the state differs, and
  // it alone turns the result into Remeasure.
  interrupted.selectionState = "adapter-refresh";
  EXPECT_EQ(revalidate(interrupted)->value.index(), 2u) << "an interrupted refresh measures again";
  progress_.cancel_requested = false;

  // A deadline equal to the current time already counts as passed, because the loop compares with
  // >=.
  EXPECT_EQ(revalidate(native_marker(), base::monotonic_now())->value.index(), 0u);
  EXPECT_TRUE(runs_.empty());

  // The 2 s deadline is nearer than the 5 s pass and becomes its end. No run was logged before
  // this call, so the list compared below holds exactly one entry.
  revalidate(native_marker(), base::monotonic_now() + std::chrono::seconds(2));
  EXPECT_EQ(pass_ends_, std::vector<base::MonotonicTime>{base::monotonic_now() + std::chrono::seconds(2)});
}

TEST_F(Revalidation, AFailedRunIsReportedAndLeftOut) {
  fail_ = true;
  testing::internal::CaptureStderr();
  auto outcome = revalidate(native_marker());
  // The text "worker missing" is not passed on. The fixed line appears once because A and B belong
  // to one family and so share one run.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "graphics adapter revalidation unavailable; keeping the existing boot gate\n");
  ASSERT_TRUE(outcome.has_value());
  // A family without a report leaves its identities as they were; they are not treated as stale.
  EXPECT_EQ(outcome->value.index(), 0u);
}

TEST_F(Revalidation, AMovedAdapterIsRebound) {
  // The device DEV_A now reports under LUID C while B is unchanged, so the stored identity can be
  // found again only through its device binding.
  reported_ = {adapter(kLuidC, "DEV_A"), adapter(kLuidB, "DEV_B")};
  auto outcome = revalidate(native_marker());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_EQ(outcome->value.index(), 1u);
  // No marker was stored beforehand, so the one loaded here was written by the rebinding.
  EXPECT_EQ(load_setup_marker(data_.path())->selectedAdapterSelector, kLuidC);
}

// The old calibration records of a data folder, and where each one lives.
class PrepareRefresh : public ::testing::Test {
 protected:
  PrepareRefresh() {
    // Both record files come with their .bak and .tmp companions, and one report sits in the
    // calibration folder. The history file shares the name prefix but is none of these records and
    // must survive.
    for (const char* name : {"graphics-calibration.json", "graphics-calibration.bak", "graphics-calibration.tmp",
                             "graphics-compatibility.json", "graphics-compatibility.bak", "graphics-compatibility.tmp",
                             "graphics-calibration/dx12-adapters.json", "graphics-calibration-history.json"})
      put(name);
  }
  void put(const std::string& name) {
    const fs::path path = dir_ / name;
    ASSERT_TRUE(platform::create_directories(path.parent_path()).has_value());
    ASSERT_TRUE(base::replace_file_atomically(path, "x").has_value());
  }
  bool present(const std::string& name) { return fs::exists(dir_ / name); }

  platform::test::TempDir dir_;
  // Fills the two rebinding fields that the refresh has to reset, so the checks for their cleared
  // state cannot pass on values that were empty from the start.
  GraphicsSetupMarker marker_ = [] {
    GraphicsSetupMarker m = native_marker();
    m.adapterRebindPending = true;
    m.pendingApplicationProfile = "native-d3d11@" + kLuidA;
    return m;
  }();
};

TEST_F(PrepareRefresh, ClearsTheOldRecordsAndEndsReady) {
  ASSERT_TRUE(prepare_adapter_refresh(dir_.path(), marker_).has_value());
  EXPECT_EQ(marker_.selectionState, "adapter-refresh-ready");
  EXPECT_FALSE(marker_.adapterRebindPending);
  EXPECT_FALSE(marker_.applicationConfirmed);
  EXPECT_FALSE(marker_.pendingApplicationProfile.has_value());
  // The caller's marker and the stored one must agree, since later steps work on the copy in
  // memory.
  EXPECT_EQ(load_setup_marker(dir_.path()), marker_);
  for (const char* name : {"graphics-calibration.json", "graphics-calibration.bak", "graphics-calibration.tmp",
                           "graphics-compatibility.json", "graphics-compatibility.bak", "graphics-compatibility.tmp",
                           "graphics-calibration"})
    EXPECT_FALSE(present(name)) << name;
  EXPECT_TRUE(present("graphics-calibration-history.json"));

  // Ready: nothing is written or deleted again.
  put("graphics-calibration.json");
  const std::string written = file_text(dir_ / std::string(kSetupMarkerFile));
  GraphicsSetupMarker again = marker_;
  // A change in memory that would alter the file if the marker were written again, which makes the
  // text comparison below meaningful.
  again.applicationConfirmed = true;
  ASSERT_TRUE(prepare_adapter_refresh(dir_.path(), again).has_value());
  EXPECT_TRUE(present("graphics-calibration.json"));
  EXPECT_EQ(file_text(dir_ / std::string(kSetupMarkerFile)), written);
}

TEST_F(PrepareRefresh, AFailedDeletionLeavesARefreshTheNextLaunchResumes) {
  // The backup cannot be deleted (held open by another program, say).
  const std::filesystem::path held = dir_ / "graphics-compatibility.bak";
  // Held in an optional so that reset() can lift the fault in the middle of the test, before the
  // second attempt.
  std::optional<platform::faults::ScopedFaultHook> hook;
  hook.emplace(platform::faults::fail_at(platform::faults::FaultPoint::remove, held,
                                         {32, base::OsErrorKind::sharing_violation, "injected"}));
  auto prepared = prepare_adapter_refresh(dir_.path(), marker_);
  hook.reset();
  ASSERT_FALSE(prepared.has_value());
  auto stored = load_setup_marker(dir_.path());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->selectionState, "adapter-refresh");
  // The journal files are removed before the compatibility files, and within each group the .json
  // goes before the .bak and the .tmp. The fault on the second .bak therefore comes after both
  // .json files are gone.
  EXPECT_FALSE(present("graphics-calibration.json"));
  EXPECT_FALSE(present("graphics-compatibility.json"));
  EXPECT_TRUE(present("graphics-compatibility.tmp")) << "deletions stop at the first failure";
  // The reports are cleared after the loop over the record files, which the failure left early.
  EXPECT_TRUE(present("graphics-calibration/dx12-adapters.json"));

  // Goes on from the stored marker, as a new launch would. The clearing starts again from the top,
  // so files the first attempt already deleted must not count as errors.
  ASSERT_TRUE(prepare_adapter_refresh(dir_.path(), *stored).has_value());
  EXPECT_EQ(load_setup_marker(dir_.path())->selectionState, "adapter-refresh-ready");
  EXPECT_FALSE(present("graphics-compatibility.tmp"));
  EXPECT_FALSE(present("graphics-calibration"));
}

}  // namespace
}  // namespace norva::launcher
