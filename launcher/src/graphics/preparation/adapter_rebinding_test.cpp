/*
 * Runs rebind_adapter_records on a native marker that holds device DEV_A at LUID A and DEV_B at
 * LUID B, against hand-built discoveries. A table covers the classification, a separate test the
 * manual engine of the plan, and a fixture the records rewritten on disk. The fixture's tests
 * adjust its marker first; most then call its helper, which moves DEV_A from A to C and reads the
 * stored marker back from a temporary folder. The last tests break the selection or inject file
 * faults, to fix which failures stop the rebind and which are only printed.
 */
#include "launcher/src/graphics/preparation/adapter_rebinding.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/record.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/preparation/adapter_refresh_test_support.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/renderer_summary.h"
#include "launcher/src/graphics/records/saved_choice.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
using Kind = size_t;  // index of the outcome's variant
// The values have to follow the order of the variant's alternatives, because they are compared
// with index().
constexpr Kind kUnchanged = 0, kRebound = 1, kRemeasure = 2;
constexpr GraphicsBackend kD3d = kBackendNativeD3d11;

// Every classification outcome, each from the native marker with one change.
TEST(AdapterRebindingTest, ClassifiesEachIdentity) {
  // Two cases show how the checks interact. With swapped LUIDs each device is found alone and
  // gives a valid move, so nothing is stale; the collision check then marks both identities
  // unresolved. With an unbound third adapter, DEV_A is found at C, but three adapters give only
  // two bindings, so A stays stale and becomes unresolved too.
  struct Case {
    const char* name;
    // Left empty where the native marker is used as it stands, so it has to be tested before the
    // call.
    std::function<void(GraphicsSetupMarker&)> marker;
    std::vector<FamilyDiscovery> outcomes;
    Kind kind;
    // Checked only for kRemeasure. One identity may be in both sets: after a move to C with
    // another driver, A is stale because its LUID is gone and unresolved because its device no
    // longer matches fully.
    ProfileKeySet stale, unresolved;
  } cases[] = {
      {"current", {}, {discovery(kD3d, {adapter(kLuidA, "DEV_A"), adapter(kLuidB, "DEV_B")})}, kUnchanged, {}, {}},
      {"same LUID reported in upper case",
       {},
       {discovery(kD3d, {adapter("dxgi-luid-00000000000000A1", "DEV_A"), adapter(kLuidB, "DEV_B")})},
       kRebound,
       {},
       {}},
      {"no adapters", {}, {discovery(kD3d, {})}, kRemeasure, {key(kD3d, kLuidA), key(kD3d, kLuidB)}, {}},
      {"moved", {}, {discovery(kD3d, {adapter(kLuidC, "DEV_A"), adapter(kLuidB, "DEV_B")})}, kRebound, {}, {}},
      {"moved, another adapter unbound",
       {},
       {discovery(kD3d,
                  {adapter(kLuidC, "DEV_A"), adapter(kLuidB, "DEV_B"), {kLuidD, "GPU", "", "discrete", true, {}}})},
       kRemeasure,
       {key(kD3d, kLuidA)},
       {key(kD3d, kLuidA)}},
      {"moved, other driver",
       {},
       {discovery(kD3d, {adapter(kLuidC, "DEV_A", "31.0.2"), adapter(kLuidB, "DEV_B")})},
       kRemeasure,
       {key(kD3d, kLuidA)},
       {key(kD3d, kLuidA)}},
      {"current, other kind",
       {},
       {discovery(kD3d, {adapter(kLuidA, "DEV_A", "31.0.1", "integrated"), adapter(kLuidB, "DEV_B")})},
       kRemeasure,
       {},
       {key(kD3d, kLuidA)}},
      {"old LUID on another device",
       {},
       {discovery(kD3d, {adapter(kLuidA, "DEV_Z"), adapter(kLuidB, "DEV_B")})},
       kRemeasure,
       {},
       {key(kD3d, kLuidA)}},
      {"two adapters of one device",
       {},
       {discovery(kD3d, {adapter(kLuidC, "DEV_A"), adapter(kLuidD, "DEV_A"), adapter(kLuidB, "DEV_B")})},
       kRemeasure,
       {key(kD3d, kLuidA)},
       {key(kD3d, kLuidA)}},
      {"two stored bindings of one device",
       [](GraphicsSetupMarker& m) { m.adapterBindings[1] = binding(kD3d, adapter(kLuidB, "DEV_A")); },
       {discovery(kD3d, {adapter(kLuidA, "DEV_A"), adapter(kLuidB, "DEV_B")})},
       kRemeasure,
       {},
       {key(kD3d, kLuidA), key(kD3d, kLuidB)}},
      {"unbound identity vanished",
       [](GraphicsSetupMarker& m) { m.adapterBindings.pop_back(); },
       {discovery(kD3d, {adapter(kLuidA, "DEV_A")})},
       kRemeasure,
       {key(kD3d, kLuidB)},
       {}},
      {"swapped LUIDs",
       {},
       {discovery(kD3d, {adapter(kLuidB, "DEV_A"), adapter(kLuidA, "DEV_B")})},
       kRemeasure,
       {},
       {key(kD3d, kLuidA), key(kD3d, kLuidB)}},
      {"ready state, all current",
       [](GraphicsSetupMarker& m) { m.selectionState = "adapter-refresh-ready"; },
       {discovery(kD3d, {adapter(kLuidA, "DEV_A"), adapter(kLuidB, "DEV_B")})},
       kRemeasure,
       {},
       {}},
      {"no outcome at all", {}, {}, kUnchanged, {}, {}},
      {"invalid outcome skipped",
       {},
       {{kD3d, make_discovery_outcome(kD3d, "timeout", std::nullopt, 0, {})}},
       kUnchanged,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a marker written by a rebound case from breaking the
    // absence check of a later one.
    platform::test::TempDir dir;
    GraphicsSetupMarker marker = native_marker();
    if (c.marker) c.marker(marker);
    auto outcome = rebind_adapter_records(dir.path(), marker, c.outcomes);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    // This has to be an ASSERT, since std::get below throws if the variant holds another
    // alternative.
    ASSERT_EQ(outcome->value.index(), c.kind);
    if (c.kind == kRemeasure) {
      const auto& plan = std::get<AdapterRefreshOutcome::Remeasure>(outcome->value).plan;
      EXPECT_EQ(plan.staleIdentities, c.stale);
      EXPECT_EQ(plan.unresolvedIdentities, c.unresolved);
      // No case writes a preference file or sets the selection mode to manual, so neither source
      // of an engine number applies.
      EXPECT_FALSE(plan.manualEngine.has_value());
    }
    // Unchanged and remeasure answers must leave the disk alone; the marker under test exists only
    // in memory, so its file has to be missing.
    if (c.kind != kRebound) {
      EXPECT_EQ(file_text(dir / std::string(kSetupMarkerFile)), "<absent>");
    }
  }
}

TEST(AdapterRebindingTest, RemeasurePlanCarriesTheManualEngine) {
  // A valid discovery without adapters makes both identities stale, which forces the remeasure
  // answer that carries the engine.
  const std::vector<FamilyDiscovery> gone{discovery(kD3d, {})};
  platform::test::TempDir dir;
  GraphicsSetupMarker marker = native_marker();
  marker.selectionMode = "manual";
  // Runs the whole classification again at each call, so every expectation below sees the
  // preference file as it is at that moment.
  auto plan = [&] {
    auto outcome = rebind_adapter_records(dir.path(), marker, gone);
    return std::get<AdapterRefreshOutcome::Remeasure>(outcome->value).plan;
  };
  EXPECT_EQ(plan().manualEngine, std::optional<uint8_t>(2)) << "native-d3d11 is engine 2";
  ASSERT_TRUE(write_renderer_preference(dir / std::string(kRendererPreferenceFile), {1, 5}).has_value());
  EXPECT_EQ(plan().manualEngine, std::optional<uint8_t>(5)) << "the preference file wins";
  // The marker is still manual here, so a fall back to it would give engine 2; the empty number in
  // the file must prevent that.
  ASSERT_TRUE(write_renderer_preference(dir / std::string(kRendererPreferenceFile), {1, std::nullopt}).has_value());
  EXPECT_FALSE(plan().manualEngine.has_value()) << "a preference of automatic selection";
}

// Holds the folder, the marker and a discovery in which DEV_A has moved from A to C while DEV_B
// stays at B. The marker can be changed until the rebind is run; the discovery is const.
class AdapterRebindingRewrite : public ::testing::Test {
 protected:
  platform::test::TempDir dir_;
  GraphicsSetupMarker marker_ = native_marker();
  const std::vector<FamilyDiscovery> moved_{discovery(kD3d, {adapter(kLuidC, "DEV_A"), adapter(kLuidB, "DEV_B")})};

  // Returns the marker as loaded from disk, so the tests check what was written and not a value in
  // memory. The checks are EXPECTs because gtest's ASSERT macros need a function that returns
  // void.
  GraphicsSetupMarker rebind() {
    auto outcome = rebind_adapter_records(dir_.path(), marker_, moved_);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->value.index(), kRebound);
    EXPECT_EQ(std::get<AdapterRefreshOutcome::Rebound>(outcome->value).profile, hardware(kD3d, kLuidC, 2));
    auto stored = load_setup_marker(dir_.path());
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(GraphicsSetupMarker{});
  }
};

TEST_F(AdapterRebindingRewrite, MovesEveryRecordOfTheMarker) {
  // The second key belongs to no moved adapter. Keys are replaced only as a whole, so it has to
  // come through unchanged and in its place.
  marker_.interruptedApplicationProfiles = {"native-d3d11@" + kLuidA, "dx12@gpu-x"};
  marker_.pendingApplicationProfile = "native-d3d11@" + kLuidA;
  // Candidate 0 is the adapter that moves and candidate 1 the one that stays, so each application
  // value tests a different rule.
  marker_.selectionAudit->candidates[0].application = "failed";
  marker_.selectionAudit->candidates[1].application = "confirmed";
  // Taken after the changes above, so that it can show both that the input is left alone and what
  // the second binding was.
  const GraphicsSetupMarker before = marker_;

  GraphicsSetupMarker m = rebind();
  EXPECT_EQ(marker_, before) << "the given marker is never changed";
  EXPECT_EQ(m.selectedAdapterSelector, kLuidC);
  EXPECT_EQ(m.qualifiedProfiles[0].adapterSelector, kLuidC);
  EXPECT_EQ(m.qualifiedProfiles[1].adapterSelector, kLuidB);
  EXPECT_EQ(m.adapterBindings[0], binding(kD3d, adapter(kLuidC, "DEV_A")));
  EXPECT_EQ(m.adapterBindings[1], before.adapterBindings[1]);
  EXPECT_EQ(m.interruptedApplicationProfiles, (std::vector<std::string>{"native-d3d11@" + kLuidC, "dx12@gpu-x"}));
  EXPECT_EQ(m.automaticAaRecoveryProfiles, std::vector<std::string>{"native-d3d11@" + kLuidC});
  const auto& audit = m.selectionAudit->candidates;
  EXPECT_EQ(audit[0].adapterKey, adapter_key("native-d3d11", kLuidC));
  EXPECT_EQ(audit[0].application, "failed") << "a failed application stays failed";
  EXPECT_EQ(audit[1].adapterKey, adapter_key("native-d3d11", kLuidB));
  EXPECT_EQ(audit[1].application, "confirmed") << "an adapter that did not move keeps its audit";
  EXPECT_TRUE(m.adapterRebindPending);
  EXPECT_FALSE(m.applicationConfirmed);
  // Set to the old key above, and cleared by the rebind rather than renamed.
  EXPECT_FALSE(m.pendingApplicationProfile.has_value());
  EXPECT_EQ(m.selectionState, "measured");
  EXPECT_EQ(m.qualifiedProfiles[0].adapterFingerprint, "aaaaaaaaaaaaaaaa");
  // The audit is stored twice, inside the marker and in a file of its own, and both copies must
  // agree after the move.
  auto audit_file = json::read_record<GraphicsSelectionAudit>(file_text(dir_ / std::string(kSelectionAuditFile)));
  ASSERT_TRUE(audit_file.has_value());
  EXPECT_EQ(*audit_file, *m.selectionAudit);
}

TEST_F(AdapterRebindingRewrite, MovesTheSavedChoiceAndAppliedAuditResets) {
  marker_.selectionAudit->candidates[0].application = "confirmed";
  // Build, compatibility key and context are those of the marker and the adapter is still LUID A,
  // so the choice can be loaded before the move and saved again after it.
  const SavedChoice saved{1,      11,         marker_.selectedBuildId, marker_.compatibilityKey, "native-d3d11",
                          kLuidA, "discrete", "aaaaaaaaaaaaaaaa",      std::string(kContext),    "calibration"};
  ASSERT_TRUE(write_automatic_selection(dir_ / std::string(kAutomaticSelectionFile), saved).has_value());

  GraphicsSetupMarker m = rebind();
  // Together with the "failed" candidate of the test before, this covers both sides of the reset
  // rule.
  EXPECT_EQ(m.selectionAudit->candidates[0].application, "not-run");
  auto choice = json::read_record<SavedChoice>(file_text(dir_ / std::string(kAutomaticSelectionFile)));
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->adapterSelector, kLuidC);
  EXPECT_EQ(choice->origin, "calibration");
}

TEST_F(AdapterRebindingRewrite, RenamesOnlyTheSummaryOfTheBuild) {
  // Both engines sit on LUID A, so only the engine number can tell which of them the native-d3d11
  // move concerns.
  auto summary = [&](std::string build) {
    Results r{1, 11, std::move(build), {}};
    r.engines.push_back(Engine{2, kLuidA, 60, 16, 30, std::nullopt, std::nullopt, 0, {}});
    r.engines.push_back(Engine{3, kLuidA, 50, 18, 35, std::nullopt, std::nullopt, 0, {}});
    return r;
  };
  const auto path = dir_ / std::string(kRendererSummaryFile);
  // The first round stores another build's summary, which must stay the same to the byte and cause
  // no message.
  ASSERT_TRUE(write_renderer_summary(path, summary("build-other")).has_value());
  const std::string other = file_text(path);
  testing::internal::CaptureStderr();
  rebind();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(file_text(path), other) << "another build's summary is left untouched";

  ASSERT_TRUE(write_renderer_summary(path, summary(marker_.selectedBuildId)).has_value());
  // The fixture's marker still names LUID A, since the first call did not change it, so the same
  // move is made a second time.
  rebind();
  auto results = parse_renderer_results(file_text(path), marker_.selectedBuildId, 11);
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->engines[0].adapterSelector, kLuidC);
  EXPECT_EQ(results->engines[1].adapterSelector, kLuidA) << "engine 3 is native-direct2d, which did not move";
}

TEST_F(AdapterRebindingRewrite, Direct2dFoundThroughD3d11) {
  // The selected profile, its evidence, its binding and its audit candidate all change backend
  // together, because the rewrite compares backend and selector as a pair.
  marker_.selectedBackend = "native-direct2d";
  marker_.qualifiedProfiles[0].backend = "native-direct2d";
  marker_.adapterBindings[0] = binding(kBackendNativeDirect2d, adapter(kLuidA, "DEV_A"));
  marker_.selectionAudit->candidates[0] = candidate("native-direct2d", kLuidA, "selected");
  marker_.automaticAaRecoveryProfiles.clear();
  // The discovery is of the native-d3d11 family and yet has to answer for the native-direct2d
  // identity.
  auto outcome = rebind_adapter_records(dir_.path(), marker_, moved_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_EQ(outcome->value.index(), kRebound);
  EXPECT_EQ(std::get<AdapterRefreshOutcome::Rebound>(outcome->value).profile,
            hardware(kBackendNativeDirect2d, kLuidC, 2));
  auto m = load_setup_marker(dir_.path());
  ASSERT_TRUE(m.has_value());
  // The new binding must name native-direct2d, not the backend whose discovery found the adapter.
  EXPECT_EQ(m->adapterBindings[0], binding(kBackendNativeDirect2d, adapter(kLuidC, "DEV_A")));
}

TEST_F(AdapterRebindingRewrite, ChoiceAuditAndSummaryFailuresArePrintedAndTheRebindStands) {
  const SavedChoice saved{1,      11,         marker_.selectedBuildId, marker_.compatibilityKey, "native-d3d11",
                          kLuidA, "discrete", "aaaaaaaaaaaaaaaa",      std::string(kContext),    "calibration"};
  // The choice and the summary are stored before the hook is installed, so these writes succeed
  // and the rebind has something to update.
  ASSERT_TRUE(write_automatic_selection(dir_ / std::string(kAutomaticSelectionFile), saved).has_value());
  Results summary{1, 11, marker_.selectedBuildId, {}};
  summary.engines.push_back(Engine{2, kLuidA, 60, 16, 30, std::nullopt, std::nullopt, 0, {}});
  ASSERT_TRUE(write_renderer_summary(dir_ / std::string(kRendererSummaryFile), summary).has_value());
  const std::string choice_before = file_text(dir_ / std::string(kAutomaticSelectionFile));

  // Refuses operations other than remove on the three follow-up records. Matching by prefix also
  // catches names that extend these with a suffix, while the setup marker's file passes through.
  platform::faults::ScopedFaultHook hook([](platform::faults::FaultPoint point, const std::filesystem::path& path) {
    std::optional<base::OsError> fault;
    const std::string name = path.filename().string();
    if (point != platform::faults::FaultPoint::remove &&
        (name.starts_with("graphics-automatic-selection") || name.starts_with("graphics-selection-audit") ||
         name.starts_with("graphics-renderer-summary")))
      fault = base::OsError{13, base::OsErrorKind::access_denied, "Permission denied"};
    return fault;
  });
  testing::internal::CaptureStderr();
  GraphicsSetupMarker m = rebind();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.selectedAdapterSelector, kLuidC) << "the marker is rewritten whatever follows";
  EXPECT_EQ(file_text(dir_ / std::string(kAutomaticSelectionFile)), choice_before);
  // The order of the messages is the order of the writes: choice, audit, summary. All three
  // appear, so a failed step does not stop the next one.
  EXPECT_EQ(err, std::string(kChoiceRebindFailed) + "Permission denied (os error 13)\n" +
                     std::string(kAuditRebindFailed) + "Permission denied (os error 13)\n" +
                     "graphics comparison rebind unavailable: Permission denied (os error 13)\n");
}

TEST_F(AdapterRebindingRewrite, LostSelectedProfileWritesNothing) {
  // The moves are still found, but no stored evidence fits the selected backend any more, so the
  // failure comes from resolving the boot profile.
  marker_.selectedBackend = "metal";
  auto outcome = rebind_adapter_records(dir_.path(), marker_, moved_);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), kRebindLostProfile);
  EXPECT_EQ(file_text(dir_ / std::string(kSetupMarkerFile)), "<absent>");
}

TEST_F(AdapterRebindingRewrite, FailedMarkerWriteIsReturnedAndNothingElseWritten) {
  // The marker is written through a temporary sibling file, so refusing to create that one makes
  // the whole write fail.
  const std::filesystem::path refused = temporary_sibling(dir_ / std::string(kSetupMarkerFile));
  platform::faults::ScopedFaultHook hook(platform::faults::fail_at(platform::faults::FaultPoint::create, refused,
                                                                   {5, base::OsErrorKind::access_denied, "injected"}));
  auto outcome = rebind_adapter_records(dir_.path(), marker_, moved_);
  EXPECT_FALSE(outcome.has_value());
  // The audit is written after the marker, so its absence shows that the function returned at the
  // failed write.
  EXPECT_EQ(file_text(dir_ / std::string(kSelectionAuditFile)), "<absent>");
}

}  // namespace
}  // namespace norva::launcher
