/*
 * Runs the launcher's boot with the real graphics hooks against a scripted client program, then
 * checks the records left on disk. The fixture installs the client as a package, replaces the
 * boot's clock and output sinks, and gives each attempt its own script and environment dump. One
 * test follows a failed route to a confirmed one through the marker, the audit and the saved
 * automatic choice. Another changes a settled marker one field at a time to see when a rollback
 * may reuse it. The last test calls single hooks directly, with no boot.
 */
#include "launcher/src/graphics/preparation/selection_boot_graphics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/time/clock.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_conclusion.h"
#include "launcher/src/boot/boot_report.h"
#include "launcher/src/boot/boot_test_support.h"
#include "launcher/src/boot/client_boot.h"
#include "launcher/src/boot/launch_attempt.h"
#include "launcher/src/boot/runtime_exit_observer.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/environment.h"
#include "platform/test_support.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used for both the diagnostics and the launcher state, so the two agree on the installation.
constexpr const char* kInstallation = "install_abcdefghijklmnop";

// The boot of a build whose package declares the calibration contract, with the real graphics
// records and selection, against the scripted fake client.
class SelectionBoot : public test::BootFolders {
 protected:
  // The base folders come first because the paths used below belong to them. Diagnostics are reset
  // before they are started, and an observer left by an earlier test is taken out so it can't be
  // mistaken for this test's own.
  void SetUp() override {
    BootFolders::SetUp();
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    diagnostics::seed_startup_context(false);
    (void)take_pending_exit_observer();
    test_hooks::set_observer_program_source(fs::path(NORVA_OBSERVER_PROGRAM));
    diagnostics::start_diagnostics(kInstallation, "launcher-build", "launcher", launcher_root_ / "diagnostics",
                                   std::nullopt);
    test_hooks::set_boot_line_sink([this](std::string_view line) { lines_.emplace_back(line); });
    test_hooks::set_boot_event_sink([](const json::Object&, std::string_view) {});
    // Boot time moves only when the boot sleeps: each sleep adds 100 ms to the fake clock but
    // waits just 2 ms for real. One second of boot time is thus 10 sleeps, or about 20 ms of
    // waiting, which keeps timeouts short yet lets the client process run.
    test_hooks::set_boot_clock([this] { return now_; },
                               [this](std::chrono::milliseconds) {
                                 now_ += 100ms;
                                 std::this_thread::sleep_for(2ms);
                               });
    auto journal = open_state_journal(launcher_root_);
    ASSERT_TRUE(journal);
    journal_ = std::move(*journal);
    state_.installationId = kInstallation;
    // The active build is also the last good one, so the state names no other build.
    state_.active = build_;
    state_.lastGood = build_;

    graphics_ = selection_boot_graphics();
    // The runtime copy keeps no permission bits on POSIX; the contract check runs right after it.
    graphics_.check_graphics_boot_contract = [real = graphics_.check_graphics_boot_contract](
                                                 const fs::path& package_root, const InstalledBuild& build) {
      // An error from this call is dropped on purpose of the flow: if the entrypoint is missing,
      // the real check still runs and gives the verdict.
      std::error_code ec;
      fs::permissions(package_root / "runtime" / build.entrypoint, fs::perms::owner_all, ec);
      return real(package_root, build);
    };
  }
  // The parked client is ended first, and the release file then lets a script that still waits for
  // it go on. The sinks and the clock hold a pointer to this fixture, so they must be cleared
  // before it is destroyed.
  void TearDown() override {
    if (auto left = take_pending_exit_observer()) left->client.kill_and_wait();
    test::write_file(root_, "release", "");
    (void)platform::set_environment_variable("FAKE_CLIENT_SCRIPT", "");
    test_hooks::set_boot_clock({}, {});
    test_hooks::set_boot_line_sink({});
    test_hooks::set_boot_event_sink({});
    test_hooks::set_observer_program_source(std::nullopt);
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    BootFolders::TearDown();
  }

  // Puts the client program under the build's own entrypoint and makes it executable. The manifest
  // takes its version, build id and entrypoint from build_, so it matches the state the boot is
  // given. The last file is what declares the calibration contract.
  void install_client() {
    test::write_file(package_root_, build_.relativeDir + "/" + build_.entrypoint,
                     test::read_file(NORVA_FAKE_CLIENT_EXE));
    fs::permissions(package_root_ / build_.relativeDir / build_.entrypoint, fs::perms::owner_all);
    test::write_file(package_root_, build_.relativeDir + "/norva-package.json",
                     R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":")" +
                         build_.version + R"(","buildId":")" + build_.buildId + R"(","entrypoint":")" +
                         build_.entrypoint + R"("})");
    test::write_file(package_root_, build_.relativeDir + "/norva-graphics-calibration-v11",
                     "norva-graphics-calibration-v11\n");
  }
  // Each attempt runs its own script, so the test knows which attempt wrote what.
  void script(int attempt, const std::string& text) {
    // The dump command is the first line, so the environment is saved even when the rest of the
    // script exits at once.
    test::write_file(root_, "attempt-" + std::to_string(attempt) + ".txt",
                     "dump " + platform::path_to_utf8(root_ / ("dump-" + std::to_string(attempt) + ".txt")) +
                         "\n" + text);
  }
  // Sets the variable in the test's own process, from which a started client inherits it. It must
  // therefore be called before the attempt it is meant for begins.
  void use_script(int attempt) {
    ASSERT_TRUE(platform::set_environment_variable(
        "FAKE_CLIENT_SCRIPT", platform::path_to_utf8(root_ / ("attempt-" + std::to_string(attempt) + ".txt"))));
  }
  // The dump's lines of the variables that name the backend.
  std::vector<std::string> backend_variables(int attempt) {
    std::istringstream in(test::read_file(root_ / ("dump-" + std::to_string(attempt) + ".txt")));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // A line without an equals sign is taken whole as the name. The two prefixes also catch
      // variables of other backends, so one that is set by mistake appears in the result and
      // breaks an exact comparison.
      const std::string name = line.substr(0, line.find('='));
      if (name == "NORVA_GRAPHICS_BOOT_BACKEND" || name == "QUILLET_WGPU_BACKEND" ||
          name.starts_with("NORVA_ANGLE_") || name.starts_with("NORVA_D3D11_") ||
          name == "NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY")
        out.push_back(line);
    }
    return out;
  }
  // A missing file reads as a fixed text and not as an error, so a record that was never written
  // shows up in the failed comparison.
  std::string record(std::string_view name) { return test::file_text(launcher_root_ / name); }

  BootGraphics graphics_;
  StateJournal journal_;
  LauncherState state_;
  std::vector<std::string> lines_;
  // Starts at the clock's zero point and advances only in the sleep hook set in SetUp.
  base::MonotonicTime now_{};
};

// The saved dx12 route fails at the render gate; the boot moves to the measured vulkan route, which
// the client confirms. The records then hold the failure, the confirmation and the new choice.
TEST_F(SelectionBoot, FailedSavedRouteThenConfirmedNextRoute) {
  GraphicsSetupMarker marker = test::selection_marker();
  // The second entry is removed from the evidence and from the audit alike, so both lists keep the
  // same order. What follows dx12 on gpu-a is then vulkan on gpu-c.
  marker.qualifiedProfiles.erase(marker.qualifiedProfiles.begin() + 1);
  marker.selectionAudit->candidates.erase(marker.selectionAudit->candidates.begin() + 1);
  test::store_marker(launcher_root_, marker);
  install_client();
  const std::string stage_line = R"(stage {"schemaVersion":3,"buildId":"{build}","processId":{pid},)"
                                 R"("stage":"hardware_renderer_unplayable"})";
  // The first client reports the failed stage and exits with 1. The second confirms itself with a
  // receipt and then stays alive, waiting for a file that is not written until TearDown.
  script(1, stage_line + "\nexit 1\n");
  script(2, "receipt\nwait-file " + platform::path_to_utf8(root_ / "release") + "\n");
  use_script(1);
  // The next route is chosen between the two attempts: the second one runs the second script.
  graphics_.next_automatic_profile_after_failure = [this, real = graphics_.next_automatic_profile_after_failure](
                                                       const fs::path& data, std::string_view build,
                                                       const FailedRoutes& failed, bool angle, bool native,
                                                       bool skia, bool v11) {
    // The script is switched before the real selection is asked, and the captured copy of the
    // original hook still makes the choice, so the test steers the client but not the route.
    use_script(2);
    return real(data, build, failed, angle, native, skia, v11);
  };

  auto result = run_client_boot(package_root_, journal_, state_, build_, false,
                                test::hardware(kBackendDx12, "gpu-a", 2), false, graphics_);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, BootEnd::confirmed);
  // The confirmed client is still waiting for its release file, so it is ended here before the
  // checks.
  if (auto parked = take_pending_exit_observer()) parked->client.kill_and_wait();

  // The exact list also shows that no variable for ANGLE, D3D11 or gameplay recovery was set for
  // this attempt.
  EXPECT_EQ(backend_variables(1),
            (std::vector<std::string>{"NORVA_GRAPHICS_BOOT_BACKEND=dx12", "QUILLET_WGPU_BACKEND=dx12"}));
  EXPECT_EQ(backend_variables(2),
            (std::vector<std::string>{"NORVA_GRAPHICS_BOOT_BACKEND=vulkan", "QUILLET_WGPU_BACKEND=vulkan"}));
  // The failed route is interrupted and carries its code; the confirmed one is selected.
  GraphicsSetupMarker expected = marker;
  // The expected marker begins as a copy of the stored one, so each field not changed below must
  // come through the whole boot unaltered.
  expected.selectedBackend = "vulkan";
  expected.selectedAdapterSelector = "gpu-c";
  expected.selectedAaSamples = 1;
  expected.selectionConfidence = 0.7;
  expected.diagnosticCodes = {"NRV-GFX-009"};
  // An interrupted route is written as backend, at sign and adapter selector, without the sample
  // count.
  expected.interruptedApplicationProfiles = {"dx12@gpu-a"};
  expected.selectionAudit->candidates[0].application = "failed";
  expected.selectionAudit->candidates[0].codes = {"NRV-GFX-009"};
  expected.selectionAudit->candidates[1].application = "confirmed";
  // Written by the same helper into another folder, so the two files can be compared as text
  // without overwriting the boot's result.
  test::store_marker(root_, expected);
  EXPECT_EQ(record(kSetupMarkerFile), test::file_text(root_ / kSetupMarkerFile));
  // Decision and application are separate facts: dx12 stays "selected" although it failed, and
  // vulkan stays "not-selected" although it was confirmed. Only the outcome and the codes change
  // during the boot.
  EXPECT_EQ(record(kSelectionAuditFile),
            R"({"schemaVersion":1,"buildId":"build-7","baselineStatus":"none","referenceBuild":null,"candidates":[)"
            R"({"backend":"dx12","adapterKey":"e799bcadf50c069c","adapterKind":"discrete",)"
            R"("contextKey":"1111111111111111","evidence":"eligible","decision":"selected","application":"failed",)"
            R"("codes":["NRV-GFX-009"]},)"
            R"({"backend":"vulkan","adapterKey":"8b758b042ef5a026","adapterKind":"discrete",)"
            R"("contextKey":"1111111111111111","evidence":"eligible","decision":"not-selected",)"
            R"("application":"confirmed","codes":[]}]})");
  // The saved automatic choice names the route that was confirmed, vulkan on gpu-c, and not the
  // one the boot began with.
  EXPECT_EQ(record(kAutomaticSelectionFile),
            R"({"schemaVersion":1,"calibrationVersion":11,"buildId":"build-7","compatibilityKey":)"
            R"({"schemaVersion":1,"calibrationVersion":11,"clientKey":"0123456789abcdef",)"
            R"("selectionKey":"0123456789abcdef","environmentKey":")" +
                std::string(64, 'e') +
                R"(","backendMask":7},"backend":"vulkan","adapterSelector":"gpu-c","adapterKind":"discrete",)"
                R"("adapterFingerprint":"cccccccccccccccc","contextKey":"1111111111111111",)"
                R"("origin":"confirmed-automatic"})");
  // One failure gives exactly one line. It carries the same code as the marker and the audit, and
  // names both the failed backend and the next one.
  EXPECT_EQ(lines_, std::vector<std::string>{"[NRV-GFX-009] dx12 nao passou no gate de render/apresentacao; "
                                             "tentando vulkan medido em outro processo"});
}

// The rollback boot reuses the saved profile of a settled selection only, read through the boot's view.
TEST_F(SelectionBoot, RollbackProfileFromTheSavedSelection) {
  struct Case {
    const char* name;
    void (*change)(GraphicsSetupMarker&);
    bool reusable;
  };
  // Each case makes a single change to a settled marker, so a wrong result points to one
  // condition. The "no kind" case, for example, depends on the adapter kind being carried through
  // the boot's view.
  const Case cases[] = {
      {"settled", [](GraphicsSetupMarker&) {}, true},
      {"pending", [](GraphicsSetupMarker& m) { m.pendingApplicationProfile = "dx12@gpu-a"; }, false},
      {"interrupted", [](GraphicsSetupMarker& m) { m.interruptedApplicationProfiles = {"dx12@gpu-a"}; }, false},
      {"unconfirmed", [](GraphicsSetupMarker& m) { m.applicationConfirmed = false; }, false},
      {"deferred", [](GraphicsSetupMarker& m) { m.selectionState = "deferred"; }, false},
      {"no kind", [](GraphicsSetupMarker& m) { m.selectedAdapterKind.reset(); }, false},
      {"other build", [](GraphicsSetupMarker& m) { m.selectedBuildId = "build-6"; }, false},
  };
  const BootGraphicsCalls calls(graphics_);
  for (const Case& c : cases) {
    // A fresh marker replaces the stored one in each pass, so the changes do not add up.
    GraphicsSetupMarker marker = test::selection_marker();
    c.change(marker);
    test::store_marker(launcher_root_, marker);
    auto profile = reusable_saved_boot_profile(calls, launcher_root_, build_.buildId);
    if (c.reusable) {
      EXPECT_EQ(profile, test::hardware(kBackendDx12, "gpu-a", 2)) << c.name;
    } else {
      EXPECT_FALSE(profile) << c.name;
    }
  }
  GraphicsSetupMarker software = test::selection_marker();
  software.softwareRenderer = true;
  // The software state counts as settled too, unlike "deferred" above, and the profile that comes
  // back is the software one with its 4 disabled features.
  software.selectionState = "software-fallback";
  test::store_marker(launcher_root_, software);
  auto profile = reusable_saved_boot_profile(calls, launcher_root_, build_.buildId);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->software);
  EXPECT_EQ(profile->disabledFeatures.size(), 4u);
}

}  // namespace
}  // namespace norva::launcher

namespace norva::launcher {
namespace {

TEST(SelectionBootGraphics, CalibrationPiecesInPlaceOfNeutralAnswers) {
  const BootGraphics g = selection_boot_graphics();
  BootGraphicsCalls calls(g);
  platform::test::TempDir dir;
  // Asked before a marker is stored, so it covers the empty folder; the same question after the
  // store gives the real summary.
  EXPECT_EQ(calls.format_calibration_summary(dir.path(), test::hardware(kBackendDx12, "gpu-a")), "unavailable");
  test::store_marker(dir.path(), test::selection_marker());
  EXPECT_TRUE(calls.format_calibration_summary(dir.path(), test::hardware(kBackendDx12, "gpu-a"))
                  .starts_with("version=11 selected=dx12 kind=discrete"));
  // The argument decides the backend of the software profile: true gives native Direct2D and false
  // gives dx12.
  EXPECT_EQ(calls.software_fallback_profile(true).backend, kBackendNativeDirect2d);
  EXPECT_EQ(calls.software_fallback_profile(false).backend, kBackendDx12);
  ASSERT_TRUE(calls.write_compatibility_marker(dir.path(), test::kBuild, test::hardware(kBackendDx12, "gpu-a")));
  EXPECT_NE(test::file_text(dir.path() / "graphics-compatibility.json"), "<absent>");
}

}  // namespace
}  // namespace norva::launcher
