/*
 * Drives plan_retry over a hand-built BootState and checks three results: the decision, the
 * changed profile, mode and feature sets, and the exact lines announced. The RetryPlanning fixture
 * replaces two graphics calls, so a test chooses the next route, counts marker removals and sees
 * which failed routes were passed along. State carries over between plan calls inside a test, and
 * several tests rely on that to walk through successive failures. The last two tests check
 * attempt_budget and inconclusive_baseline without the fixture.
 */
#include "launcher/src/boot/boot_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/src/boot/boot_report.h"
#include "launcher/src/boot/engine_packages.h"

namespace norva::launcher {
namespace {

using F = GraphicsFeature;
// The full feature set; a profile with these four disabled has no feature left to turn off.
std::set<F> kAll() { return {F::multisampling, F::gpu_timer, F::max_fps, F::fullscreen}; }

// The adapter is the same in every profile built here, so two of them name different routes only
// when their backends differ. The sample count keeps its default unless a test sets it.
GraphicsBootProfile hardware(GraphicsBackend backend, std::set<F> disabled = {}) {
  GraphicsBootProfile p;
  p.adapterSelector = "pci:10de:2684";
  p.adapterKind = "discrete";
  p.backend = backend;
  p.disabledFeatures = std::move(disabled);
  return p;
}

class RetryPlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to clear it before the fixture is destroyed.
    test_hooks::set_boot_line_sink([this](std::string_view line) { lines_.emplace_back(line); });
    graphics_.remove_compatibility_marker = [this](const std::filesystem::path&) { ++markerRemovals_; };
    // Keeps a copy of the failed routes it is given, which shows whether the route that just
    // failed was recorded before the next one was asked for.
    graphics_.next_automatic_profile_after_failure = [this](const std::filesystem::path&, std::string_view,
                                                            const FailedRoutes& failed, bool, bool, bool, bool) {
      seenFailedRoutes_ = failed;
      return nextRoute_;
    };
    boot_.graphics = &graphics_;
    boot_.build.buildId = "build-7";
    boot_.current = hardware(kBackendDx12);
  }
  void TearDown() override { test_hooks::set_boot_line_sink({}); }

  // Describes the failed attempt from boot_.current as it stands before the call, because
  // plan_retry then overwrites that profile with the one for the next attempt.
  RetryDecision plan(std::string stage, std::string code = "NRV-GFX-201") {
    RetryInput in;
    in.stage = std::move(stage);
    in.code = std::move(code);
    in.attemptBackend = boot_.current.backend;
    in.attemptSoftware = boot_.current.software;
    in.inconclusiveBaseline = inconclusive_;
    in.aaPlan = aaPlan_;
    return plan_retry(boot_, in);
  }

  BootGraphics graphics_;
  BootState boot_;
  std::vector<std::string> lines_;
  int markerRemovals_ = 0;
  // Empty means that no measured hardware route is left, which pushes the plan towards the
  // software renderer or giving up.
  std::optional<GraphicsBootProfile> nextRoute_;
  std::optional<GraphicsBootProfile> aaPlan_;
  FailedRoutes seenFailedRoutes_;
  bool inconclusive_ = false;
};

// The stage text names the feature being added when the boot failed. The first failure turns off
// max-fps alone and keeps recovery mode; the second finds it already off, so repeating the step
// would change nothing.
TEST_F(RetryPlanning, FeatureStageTurnsOffOneFeatureThenGivesUp) {
  boot_.mode = GraphicsBootMode::recovery;
  ASSERT_EQ(plan("feature_max-fps_pending"), RetryDecision::next_attempt);
  EXPECT_EQ(boot_.current.disabledFeatures, std::set<F>{F::max_fps});
  EXPECT_EQ(boot_.noticeFeatures, std::set<F>{F::max_fps});
  EXPECT_EQ(boot_.mode, GraphicsBootMode::recovery);
  EXPECT_EQ(lines_,
            std::vector<std::string>{
                "[NRV-GFX-103] boot grafico falhou ao acrescentar max-fps; repetindo sem somente esse recurso"});
  EXPECT_EQ(plan("feature_max-fps_pending"), RetryDecision::give_up);
  EXPECT_EQ(boot_.failedRoutes.size(), 1u) << "the same route, once";
}

TEST_F(RetryPlanning, BaselineStageDisablesEverythingAndNoticesOnlyTheNewOnes) {
  // Multisampling starts disabled but not noticed, and fullscreen starts as both. The step newly
  // disables gpu_timer and max_fps, so only these two join fullscreen in the notice set and
  // multisampling stays out of it.
  boot_.current = hardware(kBackendDx12, {F::multisampling, F::fullscreen});
  boot_.noticeFeatures = {F::fullscreen};
  boot_.mode = GraphicsBootMode::recovery;
  ASSERT_EQ(plan("baseline_pending"), RetryDecision::next_attempt);
  EXPECT_EQ(boot_.current.disabledFeatures, kAll());
  EXPECT_EQ(boot_.noticeFeatures, (std::set<F>{F::gpu_timer, F::max_fps, F::fullscreen}));
  // The conservative profile leaves recovery mode even though the backend and adapter stay the
  // same.
  EXPECT_EQ(boot_.mode, GraphicsBootMode::normal);
  EXPECT_EQ(lines_, std::vector<std::string>{"[NRV-GFX-002] o baseline grafico nao estabilizou; repetindo a mesma "
                                             "build no perfil de hardware conservador"});
}

TEST_F(RetryPlanning, ConservativeBaselineMovesToAnotherRouteOrSoftware) {
  // With all four features already off, the conservative step has nothing to add, so a baseline
  // failure moves on to another route.
  boot_.current = hardware(kBackendDx12, kAll());
  nextRoute_ = hardware(kBackendVulkan);
  ASSERT_EQ(plan("baseline_confirmed"), RetryDecision::next_attempt);
  EXPECT_EQ(boot_.current, *nextRoute_);
  // The new route starts with all its features on, so there is nothing to notify.
  EXPECT_TRUE(boot_.noticeFeatures.empty());
  EXPECT_EQ(lines_.back(), "o backend dx12 nao estabilizou; tentando vulkan por hardware em outro processo");
  EXPECT_EQ(seenFailedRoutes_, (FailedRoutes{{"pci:10de:2684", kBackendDx12}}));

  // Second failure, now on Vulkan with everything off and no route left: the plan falls back to
  // software, in compatibility mode and with all four features noticed.
  boot_.current = hardware(kBackendVulkan, kAll());
  nextRoute_.reset();
  ASSERT_EQ(plan("application_frame_pending"), RetryDecision::next_attempt);
  EXPECT_EQ(boot_.current, software_profile(false));
  EXPECT_EQ(boot_.mode, GraphicsBootMode::compatibility);
  EXPECT_EQ(boot_.noticeFeatures, kAll());
  EXPECT_EQ(lines_.back(),
            "[NRV-GFX-004] nenhuma combinacao de hardware testada estabilizou; repetindo a mesma build "
            "com o adaptador de software do Windows");
}

TEST_F(RetryPlanning, HardwareStages) {
  struct Case {
    std::string stage;
    bool route;
    std::string line;
  };
  // Each row pairs a stage with whether another route exists. The unavailable stage appears twice
  // because its line and its outcome depend on that.
  const Case cases[] = {
      {"hardware_renderer_unplayable", true,
       "[NRV-GFX-201] dx12 nao passou no gate de render/apresentacao; tentando dx11 medido em outro processo"},
      {"hardware_renderer_degraded", false,
       "[NRV-GFX-004] nenhum perfil de hardware medido permaneceu jogavel; usando o adaptador de compatibilidade do "
       "Windows"},
      {"hardware_adapter_unavailable", true,
       "[NRV-GFX-005] dx12 nao encontrou hardware; tentando dx11 em outro processo"},
      {"hardware_adapter_unavailable", false,
       "[NRV-GFX-004] nenhum backend encontrou hardware utilizavel; usando o adaptador de compatibilidade do Windows"},
  };
  for (const Case& c : cases) {
    // Runs again for each row to restore the starting profile, but mode, notices and failed routes
    // carry over. The third row therefore also shows that moving to a route resets the
    // compatibility mode left by the second.
    SetUp();
    lines_.clear();
    markerRemovals_ = 0;
    // With the native package complete, the software fallback uses the native Direct2D backend,
    // unlike the other tests, which expect software_profile(false).
    boot_.nativeComplete = true;
    nextRoute_ = c.route ? std::optional(hardware(kBackendDx11)) : std::nullopt;
    ASSERT_EQ(plan(c.stage), RetryDecision::next_attempt) << c.stage;
    EXPECT_EQ(markerRemovals_, 1) << c.stage;
    EXPECT_EQ(lines_, std::vector<std::string>{c.line}) << c.stage;
    if (c.route) {
      EXPECT_EQ(boot_.current.backend, kBackendDx11);
      EXPECT_EQ(boot_.mode, GraphicsBootMode::normal);
    } else {
      EXPECT_EQ(boot_.current, software_profile(true));
      EXPECT_EQ(boot_.current.backend, kBackendNativeDirect2d);
      EXPECT_EQ(boot_.mode, GraphicsBootMode::compatibility);
      EXPECT_EQ(boot_.noticeFeatures, kAll());
    }
  }
}

// A hardware stage reported by a software attempt says nothing about a hardware route, so the
// marker stays, no route is recorded and no line is written.
TEST_F(RetryPlanning, HardwareStageOnSoftwareIsLeftToTheOtherRules) {
  boot_.current = software_profile(false);
  EXPECT_EQ(plan("hardware_renderer_unplayable"), RetryDecision::give_up);
  EXPECT_EQ(markerRemovals_, 0);
  EXPECT_TRUE(boot_.failedRoutes.empty());
  EXPECT_TRUE(lines_.empty());
}

// Four failures with the same stage. A visible boot gives up at once; a hidden one tries the route
// offered, then software, and gives up when software fails too.
TEST_F(RetryPlanning, SavedProfileGivesUpUnlessHiddenOrFromTheMarker) {
  EXPECT_EQ(plan("some_client_stage"), RetryDecision::give_up);
  boot_.hidden = true;
  nextRoute_ = hardware(kBackendGl);
  ASSERT_EQ(plan("some_client_stage"), RetryDecision::next_attempt);
  EXPECT_EQ(lines_.back(), "o perfil salvo nao estabilizou; tentando gl ja aprovado pela calibracao");
  nextRoute_.reset();
  ASSERT_EQ(plan("some_client_stage"), RetryDecision::next_attempt);
  EXPECT_EQ(lines_.back(),
            "[NRV-GFX-004] nenhum outro perfil de hardware medido permaneceu elegivel; tentando o "
            "adaptador de compatibilidade do Windows");
  EXPECT_EQ(plan("some_client_stage"), RetryDecision::give_up) << "software has nowhere left to go";
}

// One call writes both lines: the saved profile is dropped first, then the ordinary feature rule
// handles the same failure. Clearing the flag keeps the next failure from being treated as a saved
// profile's again.
TEST_F(RetryPlanning, MarkerProfileIsRevalidatedFirst) {
  boot_.fromCompatibilityMarker = true;
  ASSERT_EQ(plan("feature_gpu-timer_pending", "NRV-GFX-102"), RetryDecision::next_attempt);
  EXPECT_EQ(lines_,
            (std::vector<std::string>{
                "[NRV-GFX-102] perfil grafico salvo nao confirmou; revalidando somente capacidades e rotas medidas",
                "[NRV-GFX-102] boot grafico falhou ao acrescentar gpu-timer; repetindo sem somente esse recurso"}));
  EXPECT_EQ(markerRemovals_, 1);
  EXPECT_FALSE(boot_.fromCompatibilityMarker);
}

TEST_F(RetryPlanning, AntialiasingPlanAndInconclusiveBaseline) {
  // A prepared antialiasing plan goes ahead of the stage rules. This stage would otherwise record
  // the route as failed and look for another, but here the same route is tried again, going from 4
  // samples to 1.
  aaPlan_ = hardware(kBackendDx12);
  aaPlan_->aaSamples = 1;
  boot_.current.aaSamples = 4;
  boot_.mode = GraphicsBootMode::recovery;
  ASSERT_EQ(plan("hardware_renderer_unplayable"), RetryDecision::next_attempt);
  EXPECT_EQ(boot_.current, *aaPlan_);
  EXPECT_EQ(boot_.mode, GraphicsBootMode::normal);
  EXPECT_TRUE(boot_.failedRoutes.empty()) << "a planned attempt does not condemn the route";
  EXPECT_EQ(lines_, std::vector<std::string>{"[NRV-GFX-009] AA automatico reprovou; usando o passo de recuperacao "
                                             "existente para confirmar a mesma API/GPU em 1x previamente medido"});

  aaPlan_.reset();
  lines_.clear();
  // This stage made a visible boot give up in the saved-profile test. The inconclusive flag sends
  // it to software instead, without announcing a line.
  inconclusive_ = true;
  ASSERT_EQ(plan("some_client_stage"), RetryDecision::next_attempt);
  EXPECT_EQ(boot_.current, software_profile(false));
  EXPECT_TRUE(lines_.empty());
}

TEST(AttemptBudget, Formula) {
  BootSetupMarker marker;
  marker.selectedBuildId = "build-7";
  marker.qualifiedProfiles.resize(3);
  // Three qualified profiles give 7 * 3 + 2 = 23.
  EXPECT_EQ(attempt_budget(marker, "build-7", false, false, false), 23u);
  marker.qualifiedProfiles.clear();
  // An empty list still counts as one profile, 7 * 1 + 2 = 9, and the package flags play no part
  // while the marker belongs to this build.
  EXPECT_EQ(attempt_budget(marker, "build-7", true, true, true), 9u);
  marker.selectedBuildId = "build-6";
  // Another build's marker counts the backends of the boot order: seven with the ANGLE package.
  ASSERT_EQ(boot_backend_order(true, false, false).size(), 7u);
  // Seven backends give 7 * 7 + 2 = 51, the same as with no marker at all.
  EXPECT_EQ(attempt_budget(marker, "build-7", true, false, false), 51u);
  EXPECT_EQ(attempt_budget(std::nullopt, "build-7", true, false, false), 51u);
  EXPECT_EQ(attempt_budget(std::nullopt, "build-7", false, false, false),
            7 * boot_backend_order(false, false, false).size() + 2);
}

// Starts from the one combination that counts as inconclusive, then breaks one condition at a
// time: sample count, confidence, selection state and confirmation. The first three are put back
// before the next is tried, so each refusal has a single cause.
TEST(InconclusiveBaseline, OnlyAnUnmeasuredEntryOfTheCurrentRoute) {
  BootQualifiedProfile entry{"dx12", "pci:10de:2684", "discrete", 0.0, false, false};
  BootSetupMarker marker{"build-7", "inconclusive", false, {}, {entry}};
  BootGraphics graphics;
  // Captures the marker by reference, so each later edit is seen by the next call.
  graphics.load_setup_marker = [&](const std::filesystem::path&) { return std::optional(marker); };
  BootState boot;
  boot.graphics = &graphics;
  boot.build.buildId = "build-7";
  boot.current = hardware(kBackendDx12);
  EXPECT_TRUE(inconclusive_baseline(boot));
  boot.current.aaSamples = 2;
  EXPECT_FALSE(inconclusive_baseline(boot));
  boot.current.aaSamples = 1;
  marker.qualifiedProfiles[0].confidence = 0.5;
  EXPECT_FALSE(inconclusive_baseline(boot));
  marker.qualifiedProfiles[0].confidence = 0;
  marker.selectionState = "measured";
  EXPECT_FALSE(inconclusive_baseline(boot));
  marker.selectionState = "inconclusive";
  marker.applicationConfirmed = true;
  EXPECT_FALSE(inconclusive_baseline(boot));
}

}  // namespace
}  // namespace norva::launcher
