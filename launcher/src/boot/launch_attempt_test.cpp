/*
 * Tests how a single client start is described, prepared and carried out. The text helpers are
 * checked on their own. The fixture's tests copy one valid ClientAttempt, change a few fields and
 * hand it either to client_launch_environment, which gives the variables or an error, or to
 * spawn_client_attempt, which also records the startup context and starts a process. The startup
 * context and the environment variables belong to the whole test process, so what one test leaves
 * there can reach the next.
 */
#include "launcher/src/boot/launch_attempt.h"

#include <gtest/gtest.h>

#include <map>

#include "base/time/clock.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/boot_test_support.h"
#include "platform/environment.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeSummaryToken, KeepsAsciiWordsAndCuts) {
  // The replacement works by character, not by byte: the space, the slash and the two-byte letter
  // each become one underscore, which gives the two at the end.
  EXPECT_EQ(sanitize_summary_token("boot stage/\xC3\xA9"), "boot_stage__");
  EXPECT_EQ(sanitize_summary_token("a-b.c_D9"), "a-b.c_D9");
  // The limit is 80 characters, so 100 are cut to 80 with nothing added to mark the cut.
  EXPECT_EQ(sanitize_summary_token(std::string(100, 'x')), std::string(80, 'x'));
  // A four-byte character also counts once; the second underscore stands for the exclamation mark.
  EXPECT_EQ(sanitize_summary_token("\xF0\x9F\x98\x80!"), "__");
}

TEST(BootFailureList, Entries) {
  EXPECT_EQ(format_boot_failures({}), "none");
  // The initialiser follows the order of the struct's fields, which is not the order of the
  // printed text: stage and disabled features come first here but late in the output. The empty
  // feature list is printed as "none".
  BootAttemptFailure first{"launch_requested", "", {BootAttemptOutcomeKind::unexpected_exit, 101}, "NRV-START-001",
                           1, false, GraphicsBootMode::normal, kBackendDx12};
  EXPECT_EQ(format_boot_failures({first}),
            "#1(mode=normal,backend=dx12,outcome=unexpected-exit,exitCode=101,stage=launch_requested,"
            "code=NRV-START-001,disabled=none,software=false)");
  // The stage "x y" comes out as "x_y", while the comma in the feature list is kept. Commas also
  // part the members of an entry, so an entry cannot be split on commas alone.
  BootAttemptFailure second{"x y", "multisampling,fullscreen", {BootAttemptOutcomeKind::timeout, std::nullopt},
                            "NRV-GFX-206", 2, true, GraphicsBootMode::recovery, kBackendDx11Fl10_0};
  // The copies differ from the first failure in their outcome alone: a negative exit code keeps
  // its sign and a missing one prints as "none". They also show that the number after '#' is the
  // failure's attempt field and not its place in the list, since the third and fourth entries
  // still print "#1".
  BootAttemptFailure third = first;
  third.outcome = {BootAttemptOutcomeKind::unexpected_exit, -5};
  BootAttemptFailure fourth = first;
  fourth.outcome = {BootAttemptOutcomeKind::unexpected_exit, std::nullopt};
  EXPECT_EQ(format_boot_failures({first, second, third, fourth}),
            "#1(mode=normal,backend=dx12,outcome=unexpected-exit,exitCode=101,stage=launch_requested,"
            "code=NRV-START-001,disabled=none,software=false);"
            "#2(mode=recovery,backend=dx11-fl10_0,outcome=timeout,exitCode=none,stage=x_y,code=NRV-GFX-206,"
            "disabled=multisampling,fullscreen,software=true);"
            "#1(mode=normal,backend=dx12,outcome=unexpected-exit,exitCode=-5,stage=launch_requested,"
            "code=NRV-START-001,disabled=none,software=false);"
            "#1(mode=normal,backend=dx12,outcome=unexpected-exit,exitCode=none,stage=launch_requested,"
            "code=NRV-START-001,disabled=none,software=false)");
}

// Holds one valid attempt for the build of BootFolders. Tests copy it and change the copy, so each
// case starts from the same values.
class LaunchAttempt : public test::BootFolders {
 protected:
  void SetUp() override {
    BootFolders::SetUp();
    // Drops a context that an earlier test in this process may have recorded; TearDown does the
    // same for the tests that follow.
    diagnostics::test_hooks::reset_startup_context();
    attempt_.installationId = "install_abcdefghijklmnop";
    attempt_.build = build_;
    attempt_.token = "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  }
  void TearDown() override {
    diagnostics::test_hooks::reset_startup_context();
    BootFolders::TearDown();
  }
  // The fake client as the build's entrypoint, in the package and in the runtime copy.
  void install_fake_client(const std::string& script) {
    const std::string client = test::read_file(NORVA_FAKE_CLIENT_EXE);
    install_build(client);
    test::write_file(package_root_, "runtime/" + build_.entrypoint, client);
    // The file was written from bytes alone, so the right to execute is granted here; POSIX
    // systems do not start a file without it.
    fs::permissions(package_root_ / "runtime" / build_.entrypoint, fs::perms::owner_all);
    test::write_file(root_, "script.txt", script);
    // The client inherits this variable from the test process. An ASSERT inside a helper ends only
    // the helper, so a failure here is recorded but the calling test runs on.
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(root_ / "script.txt")));
  }
  // Starts the attempt and waits up to 120 seconds for its exit code. The value 999 stands for "no
  // code": the start failed, the wait failed, or the wait ended without a code. A test that
  // expects a real code therefore fails in those cases too.
  uint32_t run(const ClientAttempt& attempt) {
    auto launched = spawn_client_attempt(package_root_, launcher_root_, attempt);
    EXPECT_TRUE(launched) << launched.error().to_string();
    if (!launched) return 999;
    auto code = launched->process.wait_until(base::monotonic_now() + std::chrono::seconds(120));
    EXPECT_TRUE(code && *code);
    // Two layers are opened: the outer one is missing when the wait itself failed, the inner one
    // when it brought no exit code.
    return code && *code ? **code : 999;
  }
  ClientAttempt attempt_;
};

TEST_F(LaunchAttempt, StartupContextRecordsTheAttempt) {
  struct Case {
    std::string stored_reason;
    uint64_t attempt;
    bool software;
    std::vector<bool> earlier_software;
    std::string reason, software_reason;
  };
  // The first attempt keeps the stored selection reason, and a second one reports "recovery"
  // instead. The software reason depends on more: on a second attempt, an earlier hardware failure
  // gives "hardware-recovery", but an earlier software failure gives "no-qualified-hardware". With
  // no earlier failure it follows the stored reason, so "saved-profile" becomes "saved-software"
  // and "legacy-default" becomes "legacy-software".
  const Case cases[] = {
      {"saved-profile", 1, false, {}, "saved-profile", "not-requested"},
      {"saved-profile", 2, true, {false}, "recovery", "hardware-recovery"},
      {"saved-profile", 1, true, {}, "saved-profile", "saved-software"},
      {"legacy-default", 1, true, {}, "legacy-default", "legacy-software"},
      {"calibration", 1, true, {}, "calibration", "no-qualified-hardware"},
      {"saved-profile", 2, true, {true}, "recovery", "no-qualified-hardware"},
  };
  install_build();
  for (const Case& c : cases) {
    diagnostics::test_hooks::reset_startup_context();
    // The stored reason must be in the context before the spawn, which derives the recorded
    // reasons from it.
    diagnostics::update_startup_context([&](diagnostics::StartupContext& s) { s.selectionReason = c.stored_reason; });
    ClientAttempt attempt = attempt_;
    attempt.attempt = c.attempt;
    attempt.software = c.software;
    attempt.backend = kBackendVulkan;
    for (bool software : c.earlier_software) {
      // Only the software flag is filled in; the expected reasons need nothing else from an
      // earlier failure.
      BootAttemptFailure failure;
      failure.software = software;
      attempt.failures.push_back(failure);
    }
    // The client program is missing, so the start fails after the context was recorded.
    EXPECT_FALSE(spawn_client_attempt(package_root_, launcher_root_, attempt));
    auto stored = diagnostics::startup_context_snapshot();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->supervised);
    EXPECT_EQ(stored->requestedBackend, "vulkan");
    EXPECT_EQ(stored->requestedSoftware, c.software);
    EXPECT_EQ(stored->selectionReason, c.reason) << c.stored_reason << " " << c.attempt;
    EXPECT_EQ(stored->softwareReason, c.software_reason) << c.stored_reason << " " << c.attempt;
  }
}

TEST_F(LaunchAttempt, HardwareProfileNeedsAValidAdapterWithTheCalibrationContract) {
  install_build();
  // The marker lies in the build's own folder and holds its own name and a line feed, the form
  // package_marker_present accepts.
  test::write_file(package_root_, build_.relativeDir + "/norva-graphics-calibration-v11",
                   "norva-graphics-calibration-v11\n");
  const fs::path receipt = boot_receipt_path(launcher_root_, attempt_.token);
  struct Case {
    std::optional<std::string> selector, kind;
    std::string_view error;
  };
  // The first three rows have a good kind, so the selector is at fault: missing, one character
  // over the limit of 160, or holding a slash. The last two have a good selector, so the kind is
  // at fault; "Discrete" shows that its case matters.
  const Case cases[] = {
      {std::nullopt, "discrete", kHardwareProfileWithoutSelector},
      {std::string(161, 'a'), "discrete", kHardwareProfileWithoutSelector},
      {"pci/1", "discrete", kHardwareProfileWithoutSelector},
      {"pci:1", std::nullopt, kHardwareProfileWithoutKind},
      {"pci:1", "Discrete", kHardwareProfileWithoutKind},
  };
  for (const Case& c : cases) {
    ClientAttempt attempt = attempt_;
    attempt.adapterSelector = c.selector;
    attempt.adapterKind = c.kind;
    auto env = client_launch_environment(package_root_, launcher_root_, attempt, receipt, root_ / "log");
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().to_string(), c.error);
  }
  ClientAttempt attempt = attempt_;
  // Exactly 160 characters is the longest selector accepted, the counterpart of the 161 refused
  // above.
  attempt.adapterSelector = std::string(160, 'a');
  attempt.adapterKind = "integrated";
  auto env = client_launch_environment(package_root_, launcher_root_, attempt, receipt, root_ / "log");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->value("NORVA_GRAPHICS_ADAPTER_SELECTOR"), std::string(160, 'a'));
  // The selector and kind stay set in the attempt, so the software flag alone must keep them out
  // of the environment.
  attempt.software = true;
  env = client_launch_environment(package_root_, launcher_root_, attempt, receipt, root_ / "log");
  ASSERT_TRUE(env);
  EXPECT_FALSE(env->value("NORVA_GRAPHICS_ADAPTER_SELECTOR")) << "software: no adapter variables";
}

// The client sees exactly the contract: inherited variables of its families are gone.
TEST_F(LaunchAttempt, ClientSeesExactlyTheContract) {
  const fs::path dump = root_ / "dump.txt";
  install_fake_client("dump " + platform::path_to_utf8(dump) + "\nexit 7\n");
  // Planted in the test process, where a child would inherit them. NORVA_STARTUP_CONTEXT must
  // arrive with a new value; the others must not arrive, not even the adapter selector, because
  // this attempt uses software.
  for (const char* stale : {"NORVA_GRAPHICS_ADAPTER_SELECTOR", "NORVA_STARTUP_CONTEXT", "NORVA_LAUNCHER_STALE",
                            "QUILLET_STALE", "FERROSK_STALE", "NORVA_ANGLE_FEATURE_LEVEL"})
    ASSERT_TRUE(platform::set_environment_variable(stale, "stale"));
  // Left as if by an earlier start under the same token, so that their absence after the run shows
  // the launch removed them.
  test::write_file(launcher_root_, "receipts/" + attempt_.token + ".json", "old");
  test::write_file(launcher_root_, "diagnostics/panic.json", "old");
  diagnostics::seed_startup_context(false);

  ClientAttempt attempt = attempt_;
  attempt.mode = GraphicsBootMode::compatibility;
  attempt.backend = kBackendGl;
  attempt.attempt = 2;
  attempt.software = true;
  attempt.aaSamples = 4;
  // Given with fullscreen first but expected below as "multisampling,fullscreen": the variable
  // does not follow the order written here.
  attempt.disabledFeatures = {GraphicsFeature::fullscreen, GraphicsFeature::multisampling};
  // The earlier failure has its own mode and backend, normal and dx12, so the failure text cannot
  // be mistaken for the present attempt's compatibility and gl.
  attempt.failures = {{"launch_requested", "", {BootAttemptOutcomeKind::timeout, std::nullopt}, "NRV-START-001", 1,
                       false, GraphicsBootMode::normal, kBackendDx12}};
  attempt.calibrationSummary = "summary text";
  attempt.hidden = true;
  // The 7 comes from the script's last line, which shows that the client ran the script to its
  // end.
  EXPECT_EQ(run(attempt), 7u);
  // These variables outlive the test, so the value "stale" must not stay behind for later tests in
  // this process.
  for (const char* stale : {"NORVA_GRAPHICS_ADAPTER_SELECTOR", "NORVA_STARTUP_CONTEXT", "NORVA_LAUNCHER_STALE",
                            "QUILLET_STALE", "FERROSK_STALE", "NORVA_ANGLE_FEATURE_LEVEL"})
    (void)platform::set_environment_variable(stale, "");

  const fs::path receipt = launcher_root_ / "receipts" / (attempt_.token + ".json");
  const fs::path stage_log = launcher_root_ / "boot-attempts" / "last-compatibility.jsonl";
  EXPECT_FALSE(platform::symlink_status(receipt)) << "the old receipt is gone";
  EXPECT_FALSE(platform::symlink_status(launcher_root_ / "diagnostics" / "panic.json")) << "the old panic receipt";
  // The process id is that of the test itself, so this line was written on the launcher's side and
  // not by the client. The file's name carries the attempt's mode.
  EXPECT_EQ(test::read_file(stage_log), R"({"schemaVersion":1,"buildId":"build-7","processId":)" +
                                            std::to_string(platform::current_process_id()) +
                                            R"(,"mode":"compatibility","stage":"launch_requested"})" "\n");

  std::string context;
  diagnostics::write_startup_context_json(*diagnostics::startup_context_snapshot(), context);
  // The map yields its names in sorted order and the dump is compared as one text, so a missing,
  // additional or misplaced variable fails the test.
  const std::map<std::string, std::string> contract = {
      {"FERROSK_PROFILE", "norva-ambervoltic-beta"},
      {"NORVA_BOOT_BUILD_ID", "build-7"},
      {"NORVA_BOOT_CHANNEL", "beta"},
      {"NORVA_BOOT_DEFER_SUPPORTED", "1"},
      {"NORVA_BOOT_PRODUCT", "norva-ambervoltic"},
      {"NORVA_BOOT_RECEIPT", platform::path_to_utf8(receipt)},
      {"NORVA_BOOT_STAGE_LOG", platform::path_to_utf8(stage_log)},
      {"NORVA_BOOT_TOKEN", attempt_.token},
      {"NORVA_CLIENT_BUILD_ID", "build-7"},
      {"NORVA_DIAGNOSTICS_DIR", platform::path_to_utf8(launcher_root_ / "diagnostics")},
      {"NORVA_DIAGNOSTICS_RUN_ID", ""},
      {"NORVA_GRAPHICS_BOOT_AA_SAMPLES", "4"},
      {"NORVA_GRAPHICS_BOOT_ATTEMPT", "2"},
      {"NORVA_GRAPHICS_BOOT_ATTEMPT_MODE", "compatibility"},
      {"NORVA_GRAPHICS_BOOT_BACKEND", "gl"},
      {"NORVA_GRAPHICS_BOOT_DISABLED", "multisampling,fullscreen"},
      {"NORVA_GRAPHICS_BOOT_FAILURES",
       "#1(mode=normal,backend=dx12,outcome=timeout,exitCode=none,stage=launch_requested,code=NRV-START-001,"
       "disabled=none,software=false)"},
      {"NORVA_GRAPHICS_BOOT_HIDDEN", "1"},
      {"NORVA_GRAPHICS_BOOT_MODE", "compatibility"},
      {"NORVA_GRAPHICS_BOOT_NOTICE", ""},
      {"NORVA_GRAPHICS_BOOT_SOFTWARE", "1"},
      {"NORVA_GRAPHICS_CALIBRATION_SUMMARY", "summary text"},
      {"NORVA_INSTALLATION_ID", "install_abcdefghijklmnop"},
      {"NORVA_LAUNCHER_PATH", platform::path_to_utf8(*platform::current_executable_path())},
      {"NORVA_LAUNCHER_SUPERVISED", "1"},
      {"NORVA_STARTUP_CONTEXT", context},
      {"QUILLET_WGPU_BACKEND", "gl"},
  };
  // The client runs in the package's runtime folder and gets no arguments; everything it is told
  // comes through the environment.
  std::string expected = "cwd=" + platform::path_to_utf8(*platform::final_path(package_root_ / "runtime")) + "\nargs=0\n";
  for (const auto& [name, value] : contract) expected += name + "=" + value + "\n";
  std::string actual = test::read_file(dump);
  // The working folder as the client reports it: compare it resolved.
  size_t cut = actual.find('\n');
  ASSERT_NE(cut, std::string::npos);
  // The 4 skips "cwd=". Both sides go through final_path, since a folder reached through a link
  // may be reported under another name.
  auto cwd = platform::final_path(platform::path_from_utf8(actual.substr(4, cut - 4)));
  ASSERT_TRUE(cwd);
  actual = "cwd=" + platform::path_to_utf8(*cwd) + actual.substr(cut);
  EXPECT_EQ(actual, expected);
  // The expected context above was taken from the same snapshot the launch recorded, so only this
  // check ties its content to the attempt's backend.
  EXPECT_NE(context.find("\"requestedBackend\":\"gl\""), std::string::npos) << context;
}

}  // namespace
}  // namespace norva::launcher
