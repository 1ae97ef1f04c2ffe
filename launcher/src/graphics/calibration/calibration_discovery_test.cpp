/*
 * Exercises the discovery order, the rotation of candidates, the rebinding of a functional profile
 * and the discovery pass itself. The ordering tests call plain functions on hand-built lists,
 * while the rebinding and pass tests use a shared calibration fixture with a data folder, scripted
 * discovery runs and a budget. The pass tests read their results from what the fixture recorded,
 * namely the backends that ran and the limits they were given, and from the session's journal and
 * candidates. That recorded state builds up within a test, so blocks that run a second pass clear
 * it first.
 */
#include "launcher/src/graphics/calibration/calibration_discovery.h"

#include <gtest/gtest.h>

#include <limits>

#include "launcher/src/graphics/calibration/calibration_test_support.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;
using test::calibration_candidate;
using test::gpu;

std::vector<std::string> names(const std::vector<GraphicsBackend>& backends) {
  std::vector<std::string> out;
  for (auto b : backends) out.emplace_back(backend_name(b));
  return out;
}

// The backend name is joined to the selector so that equal selectors under two backends stay
// distinct in a comparison.
std::vector<std::string> selectors(const std::vector<GraphicsCalibrationCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(std::string(backend_name(c.backend)) + "@" + c.adapter.selector);
  return out;
}

// The build here is the same as the default build of store_binding, which is what lets a stored
// binding match this profile.
GraphicsFunctionalProfile functional(std::string backend, std::string selector, std::string kind = "discrete") {
  return {1, "build-7", std::move(backend), std::move(selector), std::move(kind)};
}

TEST(CalibrationOrderTest, BackendOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names(discovery_backend_order(std::nullopt, std::nullopt)),
            (V{"dx12", "native-d3d11", "native-direct2d", "native-skia-gpu", "vulkan", "gl", "dx11", "dx11-efficient",
               "dx11-fl10_1", "dx11-fl10_0"}));
  EXPECT_EQ(names(discovery_backend_order(functional("gl", "gl-0"), std::nullopt)),
            (V{"gl", "dx12", "native-d3d11", "native-direct2d", "native-skia-gpu", "vulkan", "dx11", "dx11-efficient",
               "dx11-fl10_1", "dx11-fl10_0"}));
  // The preferred engine ends first, the functional profile's backend second.
  EXPECT_EQ(names(discovery_backend_order(functional("gl", "gl-0"), 4)),
            (V{"vulkan", "gl", "dx12", "native-d3d11", "native-direct2d", "native-skia-gpu", "dx11", "dx11-efficient",
               "dx11-fl10_1", "dx11-fl10_0"}));
  // An unknown backend name or engine number moves nothing.
  EXPECT_EQ(discovery_backend_order(functional("metal", "m"), 11), discovery_backend_order(std::nullopt, std::nullopt));
}

TEST(CalibrationOrderTest, DailySeed) {
  // 1,700,000,000,000 ms divided by 86,400,000 ms is 19,675.9, cut down to 19,675 whole days
  // before the run sequence is added.
  EXPECT_EQ(candidate_rotation_seed(1'700'000'000'000, 5), 19'675u + 5);
  EXPECT_EQ(candidate_rotation_seed(0, 7), 7u);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Both cases use day 1. Added to the largest value it would wrap to 0, so the result is held at
  // the maximum; added to one less, it reaches the maximum without overflow.
  EXPECT_EQ(candidate_rotation_seed(86'400'000, kMax), kMax);
  EXPECT_EQ(candidate_rotation_seed(86'400'000, kMax - 1), kMax);
}

TEST(CalibrationOrderTest, RotationReversalAndFirsts) {
  const std::vector<GraphicsCalibrationCandidate> abc = {calibration_candidate(kBackendDx12, "c"),
                                                         calibration_candidate(kBackendDx12, "a"),
                                                         calibration_candidate(kBackendDx12, "b")};
  using V = std::vector<std::string>;
  // FNV-1a 64 with basis XOR seed, mod 3, from an independent implementation: "build-1" with
  // seed 0 and "build-2" with seed 1 both give 1.
  auto list = abc;
  order_calibration_candidates(list, "build-1", 0, std::nullopt, std::nullopt);
  // The list is sorted to a, b, c before the remainder of 1 rotates it, so the input order c, a, b
  // leaves no trace in the result.
  EXPECT_EQ(selectors(list), (V{"dx12@b", "dx12@c", "dx12@a"}));
  list = abc;
  order_calibration_candidates(list, "build-2", 1, std::nullopt, std::nullopt);
  // The same rotation gives b, c, a again, and the odd seed reverses it.
  EXPECT_EQ(selectors(list), (V{"dx12@a", "dx12@c", "dx12@b"}));

  // The functional candidate first only when it is a hardware adapter of the same kind.
  std::vector<GraphicsCalibrationCandidate> mixed = {
      calibration_candidate(kBackendDx12, "a"), calibration_candidate(kBackendDx12, "b"),
      calibration_candidate(kBackendVulkan, "v"), calibration_candidate(kBackendGl, "g", "integrated", false)};
  list = mixed;
  order_calibration_candidates(list, "build-1", 0, functional("dx12", "b"), std::nullopt);
  EXPECT_EQ(list.front().adapter.selector, "b");
  list = mixed;
  // The profile matches g in backend, selector and kind, but the candidate is built as a
  // non-hardware adapter, so it is not moved to the front.
  order_calibration_candidates(list, "build-1", 0, functional("gl", "g", "integrated"), std::nullopt);
  EXPECT_NE(list.front().adapter.selector, "g");
  list = mixed;
  // The kind differs from that of candidate b, so nothing is moved and the result must equal an
  // ordering made without a profile.
  order_calibration_candidates(list, "build-1", 0, functional("dx12", "b", "integrated"), std::nullopt);
  auto plain = mixed;
  order_calibration_candidates(plain, "build-1", 0, std::nullopt, std::nullopt);
  EXPECT_EQ(list, plain);

  // Preferred engine 4 (vulkan) wins over a functional dx12 profile.
  list = mixed;
  order_calibration_candidates(list, "build-1", 0, functional("dx12", "b"), 4);
  EXPECT_EQ(selectors(list)[0], "vulkan@v");
  // The functional candidate comes second: it was moved to the front first, and putting the
  // preferred engine ahead of it leaves it at the head of the rest.
  EXPECT_EQ(selectors(list)[1], "dx12@b");

  std::vector<GraphicsCalibrationCandidate> one = {calibration_candidate(kBackendGl, "g")};
  // With a single candidate an odd seed neither rotates nor reverses anything.
  order_calibration_candidates(one, "build-1", 1, std::nullopt, std::nullopt);
  EXPECT_EQ(selectors(one), (V{"gl@g"}));
}

// ---- Rebinding --------------------------------------------------------------------------------

GraphicsAdapterCandidate native(std::string luid, std::string instance, std::string driver = "31.0.15.3623") {
  // The luid goes into the selector and the instance into the device binding, so a test can change
  // the selector while the device stays the same, or the other way round.
  GraphicsAdapterCandidate a = gpu("dxgi-luid-" + luid);
  a.deviceBinding = DeviceBinding{std::move(instance), std::move(driver), "GPU A"};
  return a;
}

class RebindTest : public test::CalibrationFixture {
 protected:
  const std::string old_luid_ = "00000000000000a1";
  const GraphicsFunctionalProfile profile_ = functional("native-d3d11", "dxgi-luid-" + old_luid_);

  // Stores the binding of the device as it was under the old luid. Passing another build makes a
  // binding that reads well but does not belong to profile_.
  void store_binding(const std::string& build = "build-7") {
    auto binding = make_adapter_binding(kBackendNativeD3d11, native(old_luid_, "PCI\\DEV_1"));
    ASSERT_TRUE(binding);
    ASSERT_TRUE(write_functional_binding(data_ / kFunctionalBindingFile, {1, build, *binding}));
  }
  std::optional<GraphicsFunctionalProfile> rebind(const std::vector<GraphicsAdapterCandidate>& adapters,
                                                  size_t records = 1) {
    std::vector<GraphicsCalibrationCandidate> candidates;
    for (const auto& a : adapters) candidates.push_back({kBackendNativeD3d11, a});
    // A candidate of another backend is added each time. Rebinding has to filter it out, since the
    // record below counts only the native adapters.
    candidates.push_back(calibration_candidate(kBackendDx12, "dx12-0"));
    // The records argument sets how many identical records there are: 1 is the normal case, 2 a
    // duplicate and 0 a backend that was never recorded.
    std::vector<GraphicsAdapterDiscoveryRecord> discoveries(
        records, {"native-d3d11", adapters.empty() ? "no-adapter" : "available", std::nullopt,
                  static_cast<uint32_t>(adapters.size()), static_cast<uint32_t>(adapters.size())});
    return rebind_functional_profile(data_, profile_, discoveries, candidates);
  }
};

TEST_F(RebindTest, FollowsTheStoredDevice) {
  store_binding();
  auto moved = profile_;
  moved.adapterSelector = "dxgi-luid-00000000000000b2";
  struct Case {
    const char* name;
    std::vector<GraphicsAdapterCandidate> adapters;
    std::optional<GraphicsFunctionalProfile> expected;
  };
  // The first case writes the instance in lower case and still expects a match with the stored
  // upper-case one. A new driver keeps the device but changes its context, so the profile is
  // dropped. With the device gone, the outcome turns on the old selector: dropped if another
  // adapter now has it, kept if it is free. In the last case the first adapter alone would have
  // matched, yet the second has no binding, so the profile stays as it is.
  const Case cases[] = {
      {"new luid, same device and context",
       {native("00000000000000b2", "pci\\dev_1"), native("00000000000000c3", "X")},
       moved},
      {"same luid, same device", {native(old_luid_, "PCI\\DEV_1")}, profile_},
      {"same device, new driver", {native("00000000000000b2", "PCI\\DEV_1", "32.0.1")}, std::nullopt},
      {"device twice",
       {native("00000000000000b2", "PCI\\DEV_1"), native("00000000000000c3", "PCI\\DEV_1")},
       std::nullopt},
      {"old selector now another device", {native(old_luid_, "PCI\\DEV_2")}, std::nullopt},
      {"device gone, selector free", {native("00000000000000c3", "PCI\\DEV_2")}, profile_},
      {"nothing discovered", {}, profile_},
      {"an adapter without binding",
       {native("00000000000000b2", "PCI\\DEV_1"), gpu("dxgi-luid-00000000000000c3")},
       profile_},
  };
  for (const auto& c : cases) EXPECT_EQ(rebind(c.adapters), c.expected) << c.name;
  // A duplicated discovery record leaves the profile as it is.
  EXPECT_EQ(rebind({native("00000000000000b2", "PCI\\DEV_1")}, 2), profile_);
  // Without a record for the backend there is nothing to check the candidates against, so the
  // profile is kept even though the device is among them.
  EXPECT_EQ(rebind({native("00000000000000b2", "PCI\\DEV_1")}, 0), profile_);
}

TEST_F(RebindTest, NeedsAUsableBinding) {
  const std::vector<GraphicsAdapterCandidate> moved = {native("00000000000000b2", "PCI\\DEV_1")};
  EXPECT_EQ(rebind(moved), profile_);  // no binding stored
  // The profile was confirmed by build-7, so a binding from build-6 is ignored and the old
  // selector stays.
  store_binding("build-6");
  EXPECT_EQ(rebind(moved), profile_);
  // Only the backup is left: it is used.
  store_binding();
  // After the rename the main file is missing and the backup holds the usable binding. A result
  // that differs from profile_ shows that it was read.
  std::filesystem::rename(data_ / kFunctionalBindingFile, backup_sibling(data_ / kFunctionalBindingFile));
  EXPECT_NE(rebind(moved), profile_);
}

// ---- Discovery pass ---------------------------------------------------------------------------

class DiscoveryPassTest : public test::CalibrationFixture {
 protected:
  // Keyed by backend, so a duplicate record would be hidden here; PackageGates checks the size of
  // the journal's own list for that reason.
  std::map<std::string, GraphicsAdapterDiscoveryRecord> records(const CalibrationSession& s) {
    std::map<std::string, GraphicsAdapterDiscoveryRecord> out;
    for (const auto& r : s.journal.discoveries) out[r.backend] = r;
    return out;
  }
};

TEST_F(DiscoveryPassTest, PackageGates) {
  struct Case {
    EnginePackageFlags packages;
    std::vector<std::string> ran;
    std::map<std::string, std::string> unavailable;  // backend -> detail
  };
  const std::string angle = "required-angle-package-files-missing";
  const std::string native = "required-native-d3d11-package-files-missing";
  const std::string skia = "required-skia-gpu-package-files-missing";
  // In the first case only the ANGLE package is missing, which blocks the four dx11 backends. In
  // the second all packages are missing, and dx12, vulkan and gl still run because they need none.
  const Case cases[] = {
      {{false, true, true},
       {"dx12", "native-d3d11", "native-direct2d", "native-skia-gpu", "vulkan", "gl"},
       {{"dx11", angle}, {"dx11-efficient", angle}, {"dx11-fl10_1", angle}, {"dx11-fl10_0", angle}}},
      {{false, false, false},
       {"dx12", "vulkan", "gl"},
       {{"native-d3d11", native},
        {"native-direct2d", native},
        {"native-skia-gpu", skia},
        {"dx11", angle},
        {"dx11-efficient", angle},
        {"dx11-fl10_1", angle},
        {"dx11-fl10_0", angle}}},
  };
  for (const auto& c : cases) {
    // Both cases share the fixture and the test hooks, so what the first one left behind is
    // cleared before the second is counted.
    discovered_.clear();
    (void)test_hooks::take_shown_calibration_statuses();
    test_hooks::set_journal_write_fault(std::nullopt);
    auto s = session(shared::Language::portuguese);
    s->packages = c.packages;
    const auto order = discovery_backend_order(std::nullopt, std::nullopt);
    ASSERT_TRUE(run_discovery_pass(*s, order));
    EXPECT_EQ(names(discovered_), c.ran);
    std::map<std::string, std::string> unavailable;
    for (const auto& [backend, r] : records(*s)) {
      if (r.outcome == "package-unavailable") unavailable[backend] = r.detail.value_or("");
    }
    EXPECT_EQ(unavailable, c.unavailable);
    EXPECT_EQ(s->journal.discoveries.size(), 10u);
    EXPECT_FALSE(s->interrupted);
    // Every position advances the counter and the bar, runs or not; one journal write each.
    const auto shown = test_hooks::take_shown_calibration_statuses();
    ASSERT_EQ(shown.size(), 10u);
    // The percentage is taken from the zero-based position while the counter in the text starts at
    // 1, so the entry at index 1 reads 2/10 and shows 8.
    const uint8_t percents[] = {7, 8, 9, 10, 12, 13, 14, 16, 17, 18};
    for (uint32_t k = 0; k < 10; ++k) {
      EXPECT_EQ(shown[k].status,
                format_calibration_run_status(s->texts, CalibrationText::discovery, order[k], k + 1, 10));
      EXPECT_EQ(shown[k].percent, percents[k]);
    }
    // The literal is split after \xA1 because the following f is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(shown[1].status,
              "Identificando as GPUs dispon\xC3\xADveis para este modo gr\xC3\xA1"
              "fico...\nMotor 2 \xC2\xB7 2/10");
    EXPECT_EQ(test_hooks::journal_writes_asked(), 10u);
    // The file must equal the journal in memory, which shows that the last backend's record was
    // written too and not just kept in the session.
    EXPECT_EQ(read_calibration_journal_file(s->journalPath()), s->journal);
  }
}

TEST_F(DiscoveryPassTest, StartLimits) {
  discovery_cost_ = 20s;
  const auto order = discovery_backend_order(std::nullopt, std::nullopt);
  {
    // Nothing found: runs keep starting until T + 145 s (starts at 0, 20, ..., 140).
    auto s = session();
    // With all packages present no backend is gated, so each of the ten would run and only the
    // time limit can cut the pass short.
    s->packages = {true, true, true};
    ASSERT_TRUE(run_discovery_pass(*s, order));
    // Eight runs of 20 s end at 160 s, past the limit of 145 s, so the ninth does not start and
    // the pass is marked as interrupted.
    EXPECT_EQ(discovered_.size(), 8u);
    EXPECT_TRUE(s->interrupted);
    for (auto limit : discovery_limits_) EXPECT_EQ(limit, budget_.lateStartLimit);
  }
  discovered_.clear();
  discovery_limits_.clear();
  // The runs above used up the old budget, so a new one is started from the current time.
  budget_ = make_calibration_budget(base::monotonic_now());
  // dx12 is asked first, so its adapter shortens the limit from the second run on. That is why the
  // first recorded limit is the late one and the last is the early one.
  adapters_[kBackendDx12] = {gpu("dx12-0")};
  {
    // After the first adapter: until T + 110 s (starts at 0, 20, ..., 100).
    auto s = session();
    s->packages = {true, true, true};
    ASSERT_TRUE(run_discovery_pass(*s, order));
    EXPECT_EQ(discovered_.size(), 6u);
    EXPECT_TRUE(s->interrupted);
    EXPECT_EQ(discovery_limits_.front(), budget_.lateStartLimit);
    EXPECT_EQ(discovery_limits_.back(), budget_.earlyStartLimit);
    EXPECT_EQ(selectors(s->candidates), (std::vector<std::string>{"dx12@dx12-0"}));
  }
}

TEST_F(DiscoveryPassTest, OutcomesCancelAndFailures) {
  const auto order = discovery_backend_order(std::nullopt, std::nullopt);
  // One backend fails to start, one is deferred and the other eight report two adapters each.
  discovery_script_ = [&](GraphicsBackend b) -> base::Result<GraphicsDiscoveryOutcome> {
    if (b == kBackendVulkan) return base::fail("no program");
    if (b == kBackendGl) return make_discovery_outcome(b, "deferred", std::nullopt, 0, {});
    return make_discovery_outcome(b, "available", std::nullopt, 2,
                                  {gpu(std::string(backend_name(b)) + "-0"), gpu("x")});
  };
  {
    auto s = session();
    s->packages = {true, true, true};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run_discovery_pass(*s, order));
    EXPECT_EQ(test::without_progress_lines(testing::internal::GetCapturedStderr()),
              "enumeracao grafica vulkan nao iniciou: no program\n");
    auto r = records(*s);
    EXPECT_EQ(r["vulkan"].outcome, "spawn-error");
    EXPECT_EQ(r["vulkan"].detail, "no program");
    EXPECT_EQ(r["gl"].outcome, "deferred");
    EXPECT_TRUE(s->interrupted);  // the deferred run
    // Eight backends with two adapters each give 16. Four of them come after gl, so the count also
    // shows that a deferred run does not stop the pass. The selector x is repeated under each
    // backend and is not merged.
    EXPECT_EQ(s->candidates.size(), 16u);
    EXPECT_EQ(s->candidates[0].adapter.selector, "dx12-0");
    EXPECT_EQ(s->candidates[1].adapter.selector, "x");
  }
  discovered_.clear();
  {
    // A worker let go after its kill stops the pass as a cancel would.
    discovery_script_ = [](GraphicsBackend b) -> base::Result<GraphicsDiscoveryOutcome> {
      auto o = make_discovery_outcome(b, "deferred", std::nullopt, 0, {});
      o.abandoned = true;
      return o;
    };
    auto s = session();
    ASSERT_TRUE(run_discovery_pass(*s, order));
    // dx12 runs first and needs no package. Had the pass gone on, vulkan and gl would have run as
    // well.
    EXPECT_EQ(discovered_.size(), 1u);
    EXPECT_TRUE(s->interrupted);
  }
  discovered_.clear();
  {
    window_.state->cancel_requested = true;
    auto s = session();
    // The cancel flag is set before the pass begins, so the loop ends before any run. The pass
    // still succeeds: an interruption is reported through the session flag, not as an error.
    ASSERT_TRUE(run_discovery_pass(*s, order));
    EXPECT_TRUE(discovered_.empty());
    EXPECT_TRUE(s->interrupted);
    window_.state->cancel_requested = false;
  }
  {
    // A journal write fault ends the pass with that error, before the next backend.
    discovered_.clear();
    discovery_script_ = nullptr;
    // The records of gated backends are written as well, so the fault can strike at a backend that
    // never ran.
    test_hooks::set_journal_write_fault(2);
    auto s = session();
    auto pass = run_discovery_pass(*s, order);
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error().to_string(), "journal write fault injected");
    EXPECT_EQ(discovered_.size(), 1u);  // dx12 ran; native-d3d11 gated; native-direct2d's write failed
  }
}

}  // namespace
}  // namespace norva::launcher
