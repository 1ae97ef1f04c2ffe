/*
 * Checks the planner against a marker file in a temporary folder. The fixture supplies inputs that
 * qualify for a recovery: a 2-sample hardware profile, a stored marker, a fresh baseline pair and
 * two stage records. One test spoils these inputs a change at a time and expects no plan and
 * untouched files, one follows the accepted path through to its refused repeat, and one makes the
 * marker write fail.
 */
#include "launcher/src/graphics/calibration/aa_recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::kBuild;

// Process 42 reports automatic antialiasing at 2 effective samples on gpu-a without the software
// renderer, in line with the fixture's profile.
ClientBootStageRecord configuration_record() {
  return {3, std::string(kBuild), 42, "application_configuration", std::nullopt, std::nullopt,
          ClientBootApplicationConfiguration{true, 2, "gpu-a", false}, std::nullopt};
}
// Shares build and process id 42 with the configuration record, which is how the planner pairs the
// two. No diagnostic code is set, so the one belonging to the stage applies.
ClientBootStageRecord unplayable_record() {
  return {3, std::string(kBuild), 42, "hardware_renderer_unplayable", std::nullopt, std::nullopt, std::nullopt,
          std::nullopt};
}

// Every entry of the folder with its bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  // Keyed by file name, so an added, removed or rewritten file makes two snapshots differ.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = test::file_text(e.path());
  return out;
}

class AaRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_baseline_profiles() = {{std::string(kBuild), "dx12@gpu-a"}};
    test::store_marker(dir_.path(), test::selection_marker());
  }
  // The set outlives the fixture; without this its pair would carry over into later tests on the
  // same thread.
  void TearDown() override { fresh_baseline_profiles().clear(); }
  platform::test::TempDir dir_;
  GraphicsBootProfile profile_ = test::hardware(kBackendDx12, "gpu-a", 2);
  // Order matters: the planner takes the last record as the failure.
  std::vector<ClientBootStageRecord> records_ = {configuration_record(), unplayable_record()};
};

TEST_F(AaRecovery, EachUnmetConditionLeavesTheFolderAlone) {
  struct Case {
    const char* name;
    // The string stands for the marker file: a case that empties it runs without one.
    std::function<void(GraphicsSetupMarker&, GraphicsBootProfile&, std::vector<ClientBootStageRecord>&, std::string&)>
        change;
  } cases[] = {
      {"not measured in this process", [](auto&, auto&, auto&, auto&) { fresh_baseline_profiles().clear(); }},
      {"no stage records", [](auto&, auto&, auto& r, auto&) { r.clear(); }},
      {"marker of another build", [](auto& m, auto&, auto&, auto&) { m.selectedBuildId = "build-8"; }},
      {"last record of another build", [](auto&, auto&, auto& r, auto&) { r.back().buildId = "build-8"; }},
      {"software profile", [](auto&, auto& p, auto&, auto&) { p.software = true; }},
      {"degraded, not unplayable", [](auto&, auto&, auto& r, auto&) { r.back().stage = "hardware_renderer_degraded"; }},
      {"unplayable with an explicit other code",
       [](auto&, auto&, auto& r, auto&) { r.back().diagnosticCode = "NRV-GFX-012"; }},
      {"multisampling disabled",
       [](auto&, auto& p, auto&, auto&) { p.disabledFeatures.insert(GraphicsFeature::multisampling); }},
      {"already recovered once",
       [](auto& m, auto&, auto&, auto&) { m.automaticAaRecoveryProfiles = {"dx12@gpu-a"}; }},
      {"no configuration record", [](auto&, auto&, auto& r, auto&) { r.erase(r.begin()); }},
      {"configuration of another process", [](auto&, auto&, auto& r, auto&) { r.front().processId = 7; }},
      {"antialiasing not automatic",
       [](auto&, auto&, auto& r, auto&) { r.front().application->automaticAntialiasing = false; }},
      {"effective 1 sample", [](auto&, auto&, auto& r, auto&) { r.front().application->effectiveAaSamples = 1; }},
      {"software renderer applied",
       [](auto&, auto&, auto& r, auto&) { r.front().application->softwareRenderer = true; }},
      {"another adapter applied",
       [](auto&, auto&, auto& r, auto&) { r.front().application->adapterSelector = "gpu-b"; }},
      {"no baseline evidence",
       [](auto& m, auto&, auto&, auto&) { m.qualifiedProfiles[0].baseline1xEligible = false; }},
      {"no marker", [](auto&, auto&, auto&, std::string& file) { file.clear(); }},
  };
  for (const auto& c : cases) {
    platform::test::TempDir dir;
    auto marker = test::selection_marker();
    auto profile = profile_;
    auto records = records_;
    std::string file = "present";
    // Refilled each round because the first case empties the shared set, after which every later
    // case would be refused for that reason instead of its own.
    fresh_baseline_profiles() = {{std::string(kBuild), "dx12@gpu-a"}};
    // Runs before the marker is stored, so a case's edits to it reach the file the planner reads.
    c.change(marker, profile, records, file);
    if (!file.empty()) test::store_marker(dir.path(), marker);
    auto before = snapshot(dir.path());
    auto planned = plan_aa_recovery_attempt(dir.path(), kBuild, profile, records);
    // A refusal is a successful result holding an empty optional, not an error.
    ASSERT_TRUE(planned.has_value()) << c.name;
    EXPECT_FALSE(*planned) << c.name;
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
  }
}

TEST_F(AaRecovery, OnceThenNothing) {
  auto planned = plan_aa_recovery_attempt(dir_.path(), kBuild, profile_, records_);
  ASSERT_TRUE(planned.has_value());
  ASSERT_TRUE(*planned);
  auto expected = profile_;
  expected.aaSamples = 1;
  EXPECT_EQ(**planned, expected);
  auto marker = load_setup_marker(dir_.path());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->automaticAaRecoveryProfiles, std::vector<std::string>{"dx12@gpu-a"});
  EXPECT_FALSE(marker->pendingApplicationProfile);
  EXPECT_EQ(marker->selectedAaSamples, 1u);

  auto before = snapshot(dir_.path());
  // The inputs and the in-process pair are unchanged; the key now stored in the marker is what
  // refuses this call.
  auto again = plan_aa_recovery_attempt(dir_.path(), kBuild, profile_, records_);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(snapshot(dir_.path()), before);
}

TEST_F(AaRecovery, MarkerWriteFailureIsTheError) {
  // Installed after SetUp has stored its marker, so the first write, the one that fails, is the
  // planner's own.
  platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(
      platform::faults::FaultPoint::write, 1, base::OsError{28, base::OsErrorKind::other, "No space left on device"}));
  auto planned = plan_aa_recovery_attempt(dir_.path(), kBuild, profile_, records_);
  EXPECT_FALSE(planned.has_value());
}

}  // namespace
}  // namespace norva::launcher
