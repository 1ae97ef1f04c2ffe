/*
 * Runs the launch preparation against real package and marker files in a temporary tree, while
 * requests, refresh, calibration and the clock are replaced by scripted functions. A test writes
 * the setup marker and fills `script_`, then `prepare()` passes `steps()` to the preparation. The
 * scripted functions log their names in `calls_` and keep the budget, deadline, plan and windows
 * they receive. The outcome is then read from four places: the returned variant, the startup
 * context, the window state and the marker reloaded from disk. The startup context outlives a
 * fixture, so it is reset before and after each test.
 */
#include "launcher/src/graphics/preparation/graphics_preparation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/src/startup.h"
#include "launcher/src/graphics/calibration/result_profiles.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "launcher/src/install/runtime.h"
#include "launcher/src/install/runtime_test_support.h"
#include "platform/fs.h"
#include "shared/src/language.h"

namespace norva::launcher {
namespace {

using namespace norva::launcher::test;
using namespace std::chrono_literals;

// Serves as both the marker's file name and its content. The content is this text plus one
// newline, and a changed line ending is enough to have the package refused.
const std::string kV11 = "norva-graphics-calibration-v11";

// What a returned window shows: its kind as the preparation opens it.
std::string window_kind(const std::optional<shared::ProgressWindow>& window) {
  // A preparation may end without a window. This has to be answered before the state is
  // dereferenced below.
  if (!window) return "none";
  auto& state = *window->state;
  // The expected texts come from the language resolved here, so the comparison does not depend on
  // the language of the machine running the tests.
  const CalibrationTexts& texts = calibration_texts(shared::resolve_language());
  const std::string status = shared::copy_progress_status(state);
  const int32_t percent = shared::read_progress_percent(state);
  std::string kind = "unknown";
  // The refresh window shows the same `validate` text, so the status alone cannot tell the two
  // apart. This one is not closable and stands at 96 percent; the refresh window is closable and
  // its percent is -1.
  if (!state.closable && status == texts[CalibrationText::validate] && percent == 96) kind = "validating";
  if (state.closable && status == texts[CalibrationText::validate] && percent == -1) kind = "refresh";
  if (state.closable && status == texts[CalibrationText::resume] && percent == -1) kind = "resume";
  if (state.closable && status == texts[CalibrationText::prepare] && percent == -1) kind = "calibration";
  // A wrong title replaces the kind, so a comparison with any expected kind fails and prints the
  // title that was found.
  return state.title == "Tovrel" ? kind : "title " + state.title;
}

// A missing context yields a text that matches no expected reason, so the test reports a mismatch
// instead of dereferencing an empty optional.
std::string selection_reason() {
  auto context = diagnostics::startup_context_snapshot();
  return context ? context->selectionReason : "<no context>";
}

// The callees around the preparation, scripted; each call is logged by name.
struct Script {
  // With these defaults no request is pending, no key is probed, no refresh is needed and no
  // deferred calibration resumes. A test sets just the answers it is about.
  bool review = false;
  RecalibrationRequestOutcome recalibration;
  std::optional<Key> probed;
  std::optional<GraphicsBootProfile> request;
  bool refresh_needed = false;
  AdapterRefreshOutcome refresh;
  // `calibrated` and `applied` differ in backend and adapter, so a test can tell whether the
  // preparation returned the calibration's own profile or the one made from it by the refresh
  // plan.
  base::Result<GraphicsBootProfile> calibrated = hardware(kBackendVulkan, "gpu-cal");
  base::Result<GraphicsBootProfile> applied = hardware(kBackendDx12, "gpu-applied");
  bool resume = false;
  std::optional<std::string> failing;  // the step named here fails with "<name> failed"
};

// Holds an installed build with a current calibration contract, the scripted callees and what they
// recorded. `steps()` captures `this`, so the functions read `script_` and `t_` when called, and a
// test may change both between two preparations.
class GraphicsPreparationTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    app_ = root_ / "app";
    data_ = root_ / "launcher";
    ASSERT_TRUE(platform::create_directories(data_));
    // The manifest and the client executable have to exist because the runtime copy is real here,
    // not scripted. It runs before the graphics contract is looked at.
    const fs::path package = at(app_, build_.relativeDir);
    write_file(package, "norva-package.json",
               R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.4.0",)"
               R"("buildId":"build-7","entrypoint":"bin/Quillet.exe"})");
    write_file(package, "bin/Quillet.exe", "client");
    write_file(package, kV11, kV11 + "\n");
    // Clears what an earlier test in this process left, so that the two reasons written next are
    // the sole starting state.
    diagnostics::test_hooks::reset_startup_context();
    // A context left by an earlier start: preparation starts both reasons afresh.
    diagnostics::update_startup_context([](diagnostics::StartupContext& c) {
      c.selectionReason = "saved-profile";
      c.softwareReason = "saved-software";
    });
  }
  void TearDown() override {
    diagnostics::test_hooks::reset_startup_context();
    TempTree::TearDown();
  }

  // Adds the engine's marker and its executable to the package. `SetUp` writes neither, so without
  // this call a native-d3d11 profile cannot be booted and the software fallback is the dx12 one.
  void native_d3d11_package() {
    write_file(app_, build_.relativeDir + "/norva-native-d3d11-v1", "norva-native-d3d11-v1\n");
    write_file(app_, build_.relativeDir + "/native-d3d11/Tovrel-Native-D3D11.exe", "x");
  }

  // The name is logged before the failure is decided, so a failing step still appears in `calls_`.
  // The names must match `script_.failing` exactly; a name that belongs to no step makes nothing
  // fail.
  base::Result<void> fails_if(std::string_view name) {
    calls_.emplace_back(name);
    if (script_.failing == name) return base::fail(std::string(name) + " failed");
    return {};
  }

  GraphicsPreparationSteps steps() {
    GraphicsPreparationSteps s;
    s.consume_runtime_review = [this](const fs::path&, std::string_view) -> base::Result<bool> {
      if (auto f = fails_if("review"); !f) return std::unexpected(f.error());
      return script_.review;
    };
    s.consume_recalibration = [this](const fs::path&, const fs::path&, const InstalledBuild&,
                                     EnginePackageFlags) -> base::Result<RecalibrationRequestOutcome> {
      if (auto f = fails_if("recalibration"); !f) return std::unexpected(f.error());
      return script_.recalibration;
    };
    // This step returns a plain optional and has no error to report, so it logs its name directly
    // instead of going through `fails_if`.
    s.probe_compatibility = [this](const fs::path&, const fs::path&, const InstalledBuild&) {
      calls_.emplace_back("probe");
      return script_.probed;
    };
    s.consume_renderer_request = [this](const fs::path&, std::string_view,
                                        EnginePackageFlags) -> base::Result<std::optional<GraphicsBootProfile>> {
      if (auto f = fails_if("request"); !f) return std::unexpected(f.error());
      return script_.request;
    };
    // Not logged, so the expected call lists leave it out. It hands back the marker it was given,
    // which means that `refresh_needed` has no effect when no marker was loaded.
    s.marker_needing_adapter_refresh = [this](std::optional<GraphicsSetupMarker> marker, std::string_view) {
      return script_.refresh_needed ? marker : std::nullopt;
    };
    s.revalidate_adapters = [this](const fs::path&, const fs::path&, const InstalledBuild&, const GraphicsSetupMarker&,
                                   const shared::ProgressWindowState& progress,
                                   base::MonotonicTime deadline) -> base::Result<AdapterRefreshOutcome> {
      // Kept before the scripted failure, so the deadline is known even when the step fails.
      deadline_ = deadline;
      // The player can close the window while the adapters are being rediscovered, unlike the
      // validating window shown for a boot.
      EXPECT_TRUE(progress.closable);
      if (auto f = fails_if("revalidate"); !f) return std::unexpected(f.error());
      return script_.refresh;
    };
    s.prepare_adapter_refresh = [this](const fs::path&, GraphicsSetupMarker&) { return fails_if("prepare refresh"); };
    s.apply_adapter_refresh = [this](const fs::path&, std::string_view, const GraphicsBootProfile& calibrated,
                                     const AdapterRefreshPlan& plan,
                                     EnginePackageFlags) -> base::Result<GraphicsBootProfile> {
      // The plan has to be applied to the profile the calibration flow has just returned, not to
      // the saved one.
      EXPECT_EQ(calibrated, *script_.calibrated);
      plan_ = plan;
      if (auto f = fails_if("apply"); !f) return std::unexpected(f.error());
      return script_.applied;
    };
    s.calibration_flow = [this](const fs::path&, const fs::path&, const InstalledBuild&, shared::ProgressWindow& window,
                                const CalibrationBudget& budget) -> base::Result<GraphicsBootProfile> {
      budget_ = budget;
      // Keeps a shared reference to the state, so a test can still read `finished` after the
      // preparation has dropped the window. It is stored before the failure is decided, because
      // the failing case is where closing matters.
      windows_.push_back(window.state);
      if (auto f = fails_if("flow"); !f) return std::unexpected(f.error());
      return script_.calibrated;
    };
    // The full calibration, used without a marker and for a deferred resume. The remeasuring
    // refresh goes through `calibration_flow` instead, so the logged names "calibration" and
    // "flow" tell the two paths apart.
    s.run_calibration = [this](const fs::path&, const fs::path&, const InstalledBuild&,
                               shared::ProgressWindow& window) -> base::Result<GraphicsBootProfile> {
      windows_.push_back(window.state);
      if (auto f = fails_if("calibration"); !f) return std::unexpected(f.error());
      return script_.calibrated;
    };
    s.should_resume_deferred = [this](const fs::path&, const GraphicsSetupMarker&, std::string_view,
                                      EnginePackageFlags) {
      calls_.emplace_back("resume?");
      return script_.resume;
    };
    // Returns the same instant until a test changes `t_`, so every limit computed from the start
    // can be compared exactly.
    s.now = [this] { return t_; };
    return s;
  }

  GraphicsPreparation prepare() { return prepare_graphics_for_launch(app_, data_, build_, steps()); }

  // Reads the file again on each call, so it shows what the preparation stored, not what the test
  // put in memory.
  std::optional<GraphicsSetupMarker> marker() const { return load_setup_marker(data_); }

  fs::path app_, data_;
  InstalledBuild build_{"1.4.0", std::string(kBuild), "versions/build-7", "bin/Quillet.exe"};
  Script script_;
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<shared::ProgressWindowState>> windows_;
  // Lies well past the clock's zero, so a limit counted from zero instead of from the start would
  // not match.
  base::MonotonicTime t_ = base::MonotonicTime() + 1000h;
  // These three stay empty until the step that fills them has run, and they are not cleared
  // between two preparations in one test.
  std::optional<base::MonotonicTime> deadline_;
  std::optional<CalibrationBudget> budget_;
  std::optional<AdapterRefreshPlan> plan_;
};

struct Expected {
  std::string reason;
  std::string window;
  // When left empty, the profile is not compared.
  std::optional<GraphicsBootProfile> profile;
};

void expect_ready(GraphicsPreparation& prepared, const Expected& expected) {
  // Reports the preparation's own error text, which says more than a failed check for `Ready`
  // would. The return and the ASSERT lines leave this helper alone; the calling test goes on.
  if (auto* failure = preparation_failure(prepared)) {
    ADD_FAILURE() << failure->to_string();
    return;
  }
  auto* ready = std::get_if<GraphicsPreparation::Ready>(&prepared.value);
  ASSERT_TRUE(ready) << "not ready";
  EXPECT_EQ(selection_reason(), expected.reason);
  EXPECT_EQ(window_kind(ready->window), expected.window);
  if (expected.profile) {
    EXPECT_EQ(ready->profile, *expected.profile);
  }
  auto context = diagnostics::startup_context_snapshot();
  ASSERT_TRUE(context);
  // Holds for software profiles too. `SetUp` put "saved-software" here, so an untouched value
  // would show.
  EXPECT_EQ(context->softwareReason, "unknown");
}

void expect_failed(GraphicsPreparation& prepared, const std::string& error) {
  base::Error* failure = preparation_failure(prepared);
  ASSERT_TRUE(failure) << "the preparation did not fail";
  // Compares the whole text, so the error code and the message are both fixed by the tests.
  EXPECT_EQ(failure->to_string(), error);
}

TEST_F(GraphicsPreparationTest, PackageWithoutTheCalibrationContractBootsWithoutAProfile) {
  // No marker at all, or the marker of an older contract, or one byte off.
  for (const std::string older : {"", "norva-graphics-calibration-v10", "norva-graphics-calibration-v1"}) {
    SCOPED_TRACE(older);
    // The removal is asserted, so the previous round must have put the current marker back; the
    // last line of the loop does that.
    ASSERT_TRUE(platform::remove_file(at(app_, build_.relativeDir + "/" + kV11)));
    if (!older.empty()) write_file(at(app_, build_.relativeDir), older, older + "\n");
    calls_.clear();
    auto prepared = prepare();
    EXPECT_TRUE(std::holds_alternative<GraphicsPreparation::Legacy>(prepared.value));
    // Legacy concerns the graphics contract alone. The boot that follows still needs the runtime
    // files, so they are copied before this outcome is returned.
    EXPECT_TRUE(runtime_dir_for_build(app_, build_)) << "the runtime copy is made before the boot";
    auto context = diagnostics::startup_context_snapshot();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->selectionReason, "legacy-default");
    EXPECT_EQ(context->softwareReason, "unknown");
    EXPECT_TRUE(calls_.empty()) << "no request is consumed for a legacy package";
    if (!older.empty()) {
      ASSERT_TRUE(platform::remove_file(at(app_, build_.relativeDir + "/" + older)));
    }
    write_file(at(app_, build_.relativeDir), kV11, kV11 + "\n");
  }
}

TEST_F(GraphicsPreparationTest, RefusedPackagesEndThePreparation) {
  struct Case {
    const char* name;
    std::string marker;
    std::string content;
    std::string error;
  } cases[] = {
      {"newer contract", "norva-graphics-calibration-v12", "norva-graphics-calibration-v12\n",
       "[NRV-START-001] contrato de inicializacao grafica unsupported; cliente nao iniciado"},
      {"malformed marker", kV11, kV11 + "\r\n",
       "[NRV-START-001] contrato de inicializacao grafica invalid; cliente nao iniciado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::remove_file(at(app_, build_.relativeDir + "/" + kV11)));
    write_file(at(app_, build_.relativeDir), c.marker, c.content);
    auto prepared = prepare();
    expect_failed(prepared, c.error);
    auto context = diagnostics::startup_context_snapshot();
    ASSERT_TRUE(context);
    // The refusal comes after both reasons were reset and before a new one was chosen, so neither
    // the seeded "saved-profile" nor "legacy-default" is seen.
    EXPECT_EQ(context->selectionReason, "unknown");
    EXPECT_EQ(context->softwareReason, "unknown");
    ASSERT_TRUE(platform::remove_file(at(app_, build_.relativeDir + "/" + c.marker)));
    write_file(at(app_, build_.relativeDir), kV11, kV11 + "\n");
  }
}

TEST_F(GraphicsPreparationTest, RuntimeCopyFailureComesFirst) {
  build_.relativeDir = "elsewhere/b140";
  // The marker in this folder is valid, so the graphics contract gives no cause to refuse. What
  // ends the preparation is the copy before it.
  write_file(at(app_, "elsewhere/b140"), kV11, kV11 + "\n");
  auto prepared = prepare();
  ASSERT_TRUE(preparation_failure(prepared));
  // Just the start of the message is compared; the text after the colon is the underlying cause.
  EXPECT_TRUE(preparation_failure(prepared)->to_string().starts_with(
      "nao foi possivel preparar os arquivos do jogo; feche o Tovrel e tente novamente: "));
}

TEST_F(GraphicsPreparationTest, SettledSavedProfileBootsWithoutAWindow) {
  store_marker(data_, selection_marker());
  auto prepared = prepare();
  expect_ready(prepared, {"saved-profile", "none", hardware(kBackendDx12, "gpu-a", 2)});
  // This is the longest sequence without a refresh. The requests come first because they can
  // change which profile is booted, and the deferred resume is asked about last, once no request
  // has settled the matter.
  EXPECT_EQ(calls_, (std::vector<std::string>{"review", "recalibration", "probe", "request", "resume?"}));
  EXPECT_EQ(marker(), selection_marker()) << "nothing rewritten";
}

TEST_F(GraphicsPreparationTest, InconclusiveSavedProfileGainsItsCodeOnce) {
  GraphicsSetupMarker m = selection_marker();
  m.selectionState = "inconclusive";
  store_marker(data_, m);
  // The second launch loads the marker that the first one wrote. The list must still hold a single
  // code, so adding it again on each launch would fail here.
  for (int launch = 0; launch < 2; ++launch) {
    auto prepared = prepare();
    expect_ready(prepared, {"saved-profile", "none", hardware(kBackendDx12, "gpu-a", 2)});
    EXPECT_EQ(marker()->diagnosticCodes, std::vector<std::string>{"NRV-GFX-208"});
  }
}

TEST_F(GraphicsPreparationTest, SavedProfileWhoseEnginePackageVanishedIsCalibratedAgain) {
  GraphicsSetupMarker m = selection_marker();
  m.selectedBackend = "native-d3d11";
  // The selected backend and its qualified profile are changed together, so the marker agrees with
  // itself and the missing engine package is the one thing that rules the profile out.
  m.qualifiedProfiles[0].backend = "native-d3d11";
  store_marker(data_, m);
  auto prepared = prepare();
  expect_ready(prepared, {"calibration", "calibration", *script_.calibrated});
}

TEST_F(GraphicsPreparationTest, NoMarkerCalibrates) {
  auto prepared = prepare();
  expect_ready(prepared, {"calibration", "calibration", *script_.calibrated});
  // "resume?" is absent because there is no marker to resume from.
  EXPECT_EQ(calls_, (std::vector<std::string>{"review", "recalibration", "probe", "request", "calibration"}));
}

TEST_F(GraphicsPreparationTest, RecalibrationRequestSkipsProbeRequestAndResume) {
  // The request step cleared the records; its probe's key is the one stamped.
  script_.recalibration = {true, selection_marker().compatibilityKey};
  // Both flags are set to show that they lose. With the recalibration request consumed, neither
  // the review nor the deferred resume changes the outcome.
  script_.review = true;
  script_.resume = true;
  auto prepared = prepare();
  expect_ready(prepared, {"calibration", "calibration", *script_.calibrated});
  EXPECT_EQ(calls_, (std::vector<std::string>{"review", "recalibration", "calibration"}));

  // With a marker still there (a calibration the request step left), recovery or the settled
  // profile decide; the deferred resume is never asked.
  calls_.clear();
  // The scripted calibration writes no marker, so one is stored here. Although `review` is still
  // true, the saved gpu-a is kept; without the recalibration request the same marker and review
  // would lead to gpu-b.
  store_marker(data_, selection_marker());
  prepared = prepare();
  expect_ready(prepared, {"saved-profile", "none", hardware(kBackendDx12, "gpu-a", 2)});
  EXPECT_EQ(calls_, (std::vector<std::string>{"review", "recalibration"}));
}

TEST_F(GraphicsPreparationTest, CalibrationOfAnotherBuildIsCarriedOver) {
  GraphicsSetupMarker m = selection_marker();
  m.selectedBuildId = "build-6";
  // The audit has to name the same build as the selection, so that the marker reads as a
  // consistent calibration of build-6.
  m.selectionAudit->buildId = "build-6";
  store_marker(data_, m);
  // The probed key equals the key in the marker. That match lets a calibration made for build-6
  // count for the installed build without measuring again.
  script_.probed = m.compatibilityKey;
  auto prepared = prepare();
  expect_ready(prepared, {"saved-profile", "validating", hardware(kBackendDx12, "gpu-a", 2)});
  // The marker was rewritten for the installed build. The boot still gets a validating window,
  // although the reason is a saved profile.
  EXPECT_EQ(marker()->selectedBuildId, kBuild);

  // The player's request wins over the carried-over calibration.
  store_marker(data_, m);
  script_.request = hardware(kBackendVulkan, "gpu-c");
  prepared = prepare();
  expect_ready(prepared, {"manual-selection", "validating", hardware(kBackendVulkan, "gpu-c")});
}

TEST_F(GraphicsPreparationTest, RendererRequestBootsWithAValidatingWindow) {
  store_marker(data_, selection_marker());
  script_.request = hardware(kBackendDx12, "gpu-b");
  auto prepared = prepare();
  expect_ready(prepared, {"manual-selection", "validating", hardware(kBackendDx12, "gpu-b")});
  // The request settles the profile, so the deferred resume is not asked about afterwards.
  EXPECT_EQ(calls_.back(), "request");
}

TEST_F(GraphicsPreparationTest, RuntimeReviewTakesAnotherTrustedRoute) {
  store_marker(data_, selection_marker());
  script_.review = true;
  auto prepared = prepare();
  expect_ready(prepared, {"recovery", "validating", hardware(kBackendDx12, "gpu-b")});

  // Without another route the review changes nothing: the settled profile stays.
  GraphicsSetupMarker m = selection_marker();
  // Leaves the first qualified profile alone, so there is no second route to move to.
  m.qualifiedProfiles.resize(1);
  store_marker(data_, m);
  prepared = prepare();
  expect_ready(prepared, {"saved-profile", "none", hardware(kBackendDx12, "gpu-a", 2)});
}

// An unconfirmed software selection. The two tests below use it to try a deferred calibration and
// to see what is booted when that calibration fails.
GraphicsSetupMarker deferred_software_marker() {
  GraphicsSetupMarker m = deferred_software_fallback_marker();
  m.applicationConfirmed = false;
  return m;
}

TEST_F(GraphicsPreparationTest, DeferredResumeCalibratesInTheResumeWindow) {
  store_marker(data_, deferred_software_marker());
  script_.resume = true;
  auto prepared = prepare();
  // A deferred retry runs the same calibration as a first setup but in its own window, told apart
  // by the `resume` text.
  expect_ready(prepared, {"calibration", "resume", *script_.calibrated});
}

TEST_F(GraphicsPreparationTest, FailedDeferredResumeKeepsTheSavedSoftwareProfile) {
  const GraphicsSetupMarker m = deferred_software_marker();
  store_marker(data_, m);
  script_.resume = true;
  script_.failing = "calibration";
  ::testing::internal::CaptureStderr();
  auto prepared = prepare();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The error does not end the preparation, because a saved software profile can still be booted.
  // The reason stays "calibration", since that is the path taken, while the profile is the saved
  // one.
  expect_ready(prepared, {"calibration", "resume", software_fallback_profile(false)});
  // The failure is not returned to the caller, so this line on stderr is where it can be seen.
  EXPECT_NE(err.find("deferred graphics retry unavailable: calibration failed\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("receipt"), std::string::npos) << "the marker and the stamp went through: " << err;
  EXPECT_EQ(marker(), m) << "the marker as loaded is written back";
  auto* ready = std::get_if<GraphicsPreparation::Ready>(&prepared.value);
  ASSERT_TRUE(ready && ready->window);
  EXPECT_FALSE(ready->window->state->finished) << "the resume window stays open for the boot";
}

TEST_F(GraphicsPreparationTest, UnsettledSelectionRecovers) {
  GraphicsSetupMarker m = selection_marker();
  m.applicationConfirmed = false;
  // Interrupted profiles are written as backend, "@" and adapter selector. With dx12@gpu-a listed,
  // the next qualified profile is dx12 on gpu-b.
  m.interruptedApplicationProfiles = {"dx12@gpu-a"};
  store_marker(data_, m);
  auto prepared = prepare();
  expect_ready(prepared, {"recovery", "validating", hardware(kBackendDx12, "gpu-b")});
  // The choice is stored in the marker as well as returned, so the next start begins from gpu-b.
  EXPECT_EQ(marker()->selectedAdapterSelector, "gpu-b");
}

TEST_F(GraphicsPreparationTest, PendingProfileOfADeadLauncherIsNotChosenAgain) {
  GraphicsSetupMarker m = selection_marker();
  // A profile still pending at the start means that the launcher ended during its boot. It is
  // treated as interrupted: gpu-a joins the listed gpu-c, both are excluded, and gpu-b remains.
  m.pendingApplicationProfile = "dx12@gpu-a";
  m.interruptedApplicationProfiles = {"vulkan@gpu-c"};
  store_marker(data_, m);
  auto prepared = prepare();
  expect_ready(prepared, {"recovery", "validating", hardware(kBackendDx12, "gpu-b")});
  auto after = marker();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->pendingApplicationProfile);
  // The pending profile is appended after the existing entries, so their order is kept.
  EXPECT_EQ(after->interruptedApplicationProfiles, (std::vector<std::string>{"vulkan@gpu-c", "dx12@gpu-a"}));

  // Already listed: not repeated.
  m.pendingApplicationProfile = "vulkan@gpu-c";
  store_marker(data_, m);
  prepared = prepare();
  // This time gpu-a is not excluded, so recovery may choose the profile that was selected before.
  expect_ready(prepared, {"recovery", "validating", hardware(kBackendDx12, "gpu-a", 2)});
  EXPECT_EQ(marker()->interruptedApplicationProfiles, std::vector<std::string>{"vulkan@gpu-c"});
}

// Software is the last resort: a launcher that died while it booted leaves no reason to refuse it.
TEST_F(GraphicsPreparationTest, PendingSoftwareOfADeadLauncherIsBootedAgain) {
  // Both values lead to recovery, so the pending profile is enough to cause it, even when the
  // selection had been confirmed.
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "unconfirmed");
    GraphicsSetupMarker m = deferred_software_fallback_marker();
    m.selectionState = "software-fallback";
    m.applicationConfirmed = confirmed;
    m.pendingApplicationProfile = "software";
    m.interruptedApplicationProfiles = {"dx12@gpu-a", "dx12@gpu-b", "vulkan@gpu-c"};
    store_marker(data_, m);
    auto prepared = prepare();
    expect_ready(prepared, {"recovery", "validating", software_fallback_profile(false)});
    auto after = marker();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->pendingApplicationProfile);
    // "software" is cleared from the pending field but not added to the list. Once listed it would
    // be excluded too, and with all three hardware profiles already there nothing would be left to
    // boot.
    EXPECT_EQ(after->interruptedApplicationProfiles, m.interruptedApplicationProfiles);
    EXPECT_TRUE(after->softwareRenderer);
  }
}

TEST_F(GraphicsPreparationTest, RecoveryWithEveryHardwareProfileExcludedFallsBackToSoftware) {
  GraphicsSetupMarker m = selection_marker();
  m.applicationConfirmed = false;
  // All three hardware profiles are excluded, while "software" is not listed, so the software
  // fallback can still be chosen.
  m.interruptedApplicationProfiles = {"dx12@gpu-a", "dx12@gpu-b", "vulkan@gpu-c"};
  store_marker(data_, m);
  auto prepared = prepare();
  expect_ready(prepared, {"recovery", "validating", software_fallback_profile(false)});
  EXPECT_TRUE(marker()->softwareRenderer);
  EXPECT_EQ(marker()->selectedBackend, "dx12");

  native_d3d11_package();
  // The first recovery rewrote the marker. Storing the original again makes the engine package the
  // sole difference from the run before.
  store_marker(data_, m);
  prepared = prepare();
  expect_ready(prepared, {"recovery", "validating", software_fallback_profile(true)});
  EXPECT_EQ(marker()->selectedBackend, "native-direct2d");

  // Now the last resort is excluded as well, so no profile remains and the preparation has to
  // fail.
  m.interruptedApplicationProfiles.push_back("software");
  store_marker(data_, m);
  prepared = prepare();
  expect_failed(prepared, "[NRV-GFX-004] nenhum perfil grafico concluiu a primeira configuracao neste computador");
  // The reason is set before a profile is looked for, so it is also there when none is found.
  EXPECT_EQ(selection_reason(), "recovery");
}

TEST_F(GraphicsPreparationTest, RefreshThatRemeasuresUsesTheBudgetFromTheStart) {
  store_marker(data_, selection_marker());
  script_.refresh_needed = true;
  // The values serve to recognise the plan later; the scripted apply step records what it receives
  // and does not interpret it.
  const AdapterRefreshPlan plan{{ProfileKey{kBackendNativeD3d11, "dxgi-luid-0000000000000001"}}, {}, 2};
  script_.refresh = {AdapterRefreshOutcome::Remeasure{plan}};
  auto prepared = prepare();
  // The returned profile is the applied one, not the calibration's. The refresh window is handed
  // on to the boot.
  expect_ready(prepared, {"calibration", "refresh", *script_.applied});
  ASSERT_TRUE(budget_);
  EXPECT_EQ(budget_->run, 35s);
  // The limits count from the start of the preparation, so time spent on requests and rediscovery
  // uses up the same budget. They lie one 35 s run apart: 110 + 35 = 145 and 145 + 35 = 180, the
  // hard deadline.
  EXPECT_EQ(budget_->earlyStartLimit, t_ + 110s);
  EXPECT_EQ(budget_->lateStartLimit, t_ + 145s);
  EXPECT_EQ(budget_->hardDeadline, t_ + 180s);
  EXPECT_EQ(deadline_, t_ + 180s);
  EXPECT_EQ(plan_, plan);
  // The refresh is prepared after the rediscovery has asked for a new measurement and before the
  // flow starts. The plan is applied once the flow has a result.
  EXPECT_EQ(calls_, (std::vector<std::string>{"review", "recalibration", "probe", "request", "revalidate",
                                              "prepare refresh", "flow", "apply"}));
}

TEST_F(GraphicsPreparationTest, BudgetInstantsSaturateAtTheClocksEnd) {
  store_marker(data_, selection_marker());
  script_.refresh_needed = true;
  script_.refresh = {AdapterRefreshOutcome::Remeasure{}};
  // With 120 s left on the clock, start + 110 s still fits, while start + 145 s and start + 180 s
  // pass its end. Those two must stop at the maximum, since plain addition would overflow.
  t_ = base::MonotonicTime::max() - 120s;
  auto prepared = prepare();
  expect_ready(prepared, {"calibration", "refresh", *script_.applied});
  ASSERT_TRUE(budget_);
  EXPECT_EQ(budget_->earlyStartLimit, t_ + 110s);
  EXPECT_EQ(budget_->lateStartLimit, base::MonotonicTime::max());
  EXPECT_EQ(budget_->hardDeadline, base::MonotonicTime::max());
}

TEST_F(GraphicsPreparationTest, ReboundProfileIsBootedByTheMarkersMode) {
  for (const char* mode : {"manual", "automatic"}) {
    SCOPED_TRACE(mode);
    GraphicsSetupMarker m = selection_marker();
    m.selectionMode = mode;
    store_marker(data_, m);
    script_.refresh_needed = true;
    script_.refresh = {AdapterRefreshOutcome::Rebound{hardware(kBackendDx12, "gpu-a", 2)}};
    script_.request = hardware(kBackendVulkan, "gpu-c");  // the rebound profile goes first
    auto prepared = prepare();
    // The selection mode decides the reason alone; profile and window are the same for both. The
    // scripted request for gpu-c is not booted in either case.
    expect_ready(prepared, {std::string(mode) == "manual" ? "manual-selection" : "saved-profile", "refresh",
                            hardware(kBackendDx12, "gpu-a", 2)});
  }
}

TEST_F(GraphicsPreparationTest, RefusedReboundProfileDropsTheRequestAndGoesOn) {
  struct Case {
    const char* name;
    GraphicsBootProfile rebound;
    std::vector<std::string> interrupted;
    Expected then;  // the path taken as if no request had come
  } cases[] = {
      {"interrupted", hardware(kBackendDx12, "gpu-a", 2), {"dx12@gpu-a"}, {"calibration", "calibration", {}}},
      {"engine package missing",
       hardware(kBackendNativeD3d11, "dxgi-luid-00000000000000aa"),
       {},
       {"saved-profile", "none", hardware(kBackendDx12, "gpu-a", 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsSetupMarker m = selection_marker();
    m.interruptedApplicationProfiles = c.interrupted;
    store_marker(data_, m);
    script_.refresh_needed = true;
    script_.refresh = {AdapterRefreshOutcome::Rebound{c.rebound}};
    // A valid request is waiting in both cases, yet neither expected result is a manual selection.
    script_.request = hardware(kBackendVulkan, "gpu-c");
    windows_.clear();
    auto prepared = prepare();
    expect_ready(prepared, c.then);
  }
}

TEST_F(GraphicsPreparationTest, UnchangedRefreshGoesOnAsWithoutOne) {
  store_marker(data_, selection_marker());
  script_.refresh_needed = true;
  script_.refresh = {AdapterRefreshOutcome::Unchanged{}};
  auto prepared = prepare();
  // The refresh window is not passed on, because a settled saved profile boots without one.
  expect_ready(prepared, {"saved-profile", "none", hardware(kBackendDx12, "gpu-a", 2)});
}

TEST_F(GraphicsPreparationTest, ReboundWithoutAMarkerLeftFails) {
  store_marker(data_, selection_marker());
  script_.refresh_needed = true;
  script_.refresh = {AdapterRefreshOutcome::Rebound{hardware(kBackendDx12, "gpu-a", 2)}};
  // The marker goes while the rediscovery runs.
  script_.failing = "none";
  auto steps_with_removal = steps();
  // Keeps the scripted step before it is replaced. Reading it inside the new function instead
  // would make that function call itself.
  auto revalidate = steps_with_removal.revalidate_adapters;
  steps_with_removal.revalidate_adapters = [&](auto&&... args) {
    // The marker is still there when the preparation loads it, so the refresh starts. It is gone
    // by the time the rebound profile needs it again.
    EXPECT_TRUE(remove_record_files(data_ / kSetupMarkerFile));
    return revalidate(args...);
  };
  auto prepared = prepare_graphics_for_launch(app_, data_, build_, steps_with_removal);
  expect_failed(prepared, "graphics adapter rebinding marker unavailable");
}

TEST_F(GraphicsPreparationTest, CalleeFailuresEndThePreparationAndCloseItsWindow) {
  struct Case {
    const char* step;
    bool refresh;
    bool marker;
  } cases[] = {
      {"review", false, false},   {"recalibration", false, false}, {"request", false, false},
      {"revalidate", true, true}, {"prepare refresh", true, true}, {"flow", true, true},
      {"apply", true, true},      {"calibration", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Each case starts without the marker of the one before. The steps outside the refresh run
    // with none, which is also what lets the "calibration" case reach the full calibration.
    ASSERT_TRUE(remove_record_files(data_ / kSetupMarkerFile));
    // The refresh steps need a marker, because the scripted check returns the one it is given.
    if (c.marker) store_marker(data_, selection_marker());
    script_ = {};
    script_.failing = c.step;
    script_.refresh_needed = c.refresh;
    // Remeasure is the outcome that leads on to "prepare refresh", "flow" and "apply"; with the
    // others those steps would not be reached.
    script_.refresh = {AdapterRefreshOutcome::Remeasure{}};
    windows_.clear();
    auto prepared = prepare();
    expect_failed(prepared, std::string(c.step) + " failed");
    // Just the two calibration steps record a window, so this covers "flow", "apply" and
    // "calibration". For the remaining cases the list is empty and the error is what is checked.
    for (const auto& window : windows_) EXPECT_TRUE(window->finished) << "the window was closed";
  }
}

}  // namespace
}  // namespace norva::launcher
