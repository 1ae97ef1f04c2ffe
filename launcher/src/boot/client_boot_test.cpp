/*
 * Runs the whole client boot against a real child process that follows a script, while the test
 * supplies the clock, the graphics answers and the sinks. A test sets up the launcher state,
 * installs one or two builds with their scripts, calls the boot and then checks its result, the
 * lines and events it gave, the journal and the receipts left on disk. The boot gets the fixture's
 * state and journal by reference, so both show its changes afterwards. Tables of cases run the
 * fixture's teardown and setup by hand before each case. The last test needs no client and checks
 * when a saved graphics profile may be used again.
 */
#include "launcher/src/boot/client_boot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_io.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_attempt_outcome.h"
#include "launcher/src/boot/boot_conclusion.h"
#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/boot_report.h"
#include "launcher/src/boot/boot_test_support.h"
#include "launcher/src/boot/runtime_exit_observer.h"
#include "launcher/src/state/activation.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One id for both the diagnostics and the launcher state, so the two agree on the installation.
constexpr const char* kInstallation = "install_abcdefghijklmnop";

// Events are compared as exact text, so expected strings must list the keys in the order the
// writer gives them, which in these tests is alphabetical: backend, bootGate, codes, failure,
// outcome, software.
std::string text(const json::Object& data) {
  std::string out;
  json::write_value(out, json::Value(data));
  return out;
}

// Runs the boot against the scripted fake client. Each build's package carries its own
// "script.txt", which the client reads from its working folder, the runtime copy.
class ClientBootRun : public test::BootFolders {
 protected:
  // Also called by hand between the cases of a table, so whatever one case changes and the next
  // relies on must be reset here. Hooks a test puts into `graphics_` are not cleared, and `now_`
  // keeps its value: a case has to assign its own hooks again before it boots, and the clock only
  // moves forward.
  void SetUp() override {
    BootFolders::SetUp();
    lines_.clear();
    events_.clear();
    polls_ = 0;
    step_ = 100ms;
    on_poll_ = nullptr;
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    diagnostics::seed_startup_context(false);
    (void)take_pending_exit_observer();
    test_hooks::set_observer_program_source(fs::path(NORVA_OBSERVER_PROGRAM));
    // The diagnostics folder lies under the test's launcher root; the panic test looks there to
    // see that the panic record was taken.
    diagnostics::start_diagnostics(kInstallation, "launcher-build", "launcher", launcher_root_ / "diagnostics",
                                   std::nullopt);
    // Both sinks append in call order. An event is stored as the build id, a space and its JSON,
    // so one list can show the failed build and then the one booted in its place.
    test_hooks::set_boot_line_sink([this](std::string_view line) { lines_.emplace_back(line); });
    test_hooks::set_boot_event_sink([this](const json::Object& data, std::string_view build) {
      events_.push_back(std::string(build) + " " + text(data));
    });
    // Time is the test's: each pause moves it by `step_` and lets the client run a moment.
    test_hooks::set_boot_clock([this] { return now_; },
                               [this](std::chrono::milliseconds) {
                                 // The order in this pause matters. The count goes up first, so
                                 // `on_poll_` sees 1 during the first pause. The clock moves last,
                                 // so a `step_` set inside `on_poll_` already counts for the same
                                 // pause.
                                 ++polls_;
                                 if (on_poll_) on_poll_();
                                 now_ += step_;
                                 // The client is a real process and needs real time, which the
                                 // test's clock does not give it. With steps of 100 ms the 60
                                 // second deadline takes about 600 pauses, so a client has at
                                 // least 1.2 real seconds before it counts as late.
                                 std::this_thread::sleep_for(2ms);
                               });
    // The name is relative, so this one variable serves both builds of a rollback: each client
    // finds the script in its own folder.
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", "script.txt"));
    auto journal = open_state_journal(launcher_root_);
    ASSERT_TRUE(journal);
    journal_ = std::move(*journal);
    // The runtime copy keeps no permission bits on POSIX; the contract check runs right after it.
    graphics_.check_graphics_boot_contract = [this](const fs::path& package_root, const InstalledBuild& build) {
      std::error_code ec;
      fs::permissions(package_root / "runtime" / build.entrypoint, fs::perms::owner_all, ec);
      ++contract_checks_;
      return base::Result<void>();
    };
    // Starts with build_ as both active and last good and nothing pending. This is set in memory
    // only; a test that needs an activation in the journal calls pending_over_previous() after
    // this.
    state_.installationId = kInstallation;
    state_.active = build_;
    state_.lastGood = build_;
  }
  // Ends the parked client first, then writes the release file to let go any client still waiting
  // for it. The clock and the sinks capture `this`, so they must be taken out before the fixture
  // is gone.
  void TearDown() override {
    if (auto left = take_pending_exit_observer()) left->client.kill_and_wait();
    test::write_file(root_, "release", "");
    test_hooks::set_boot_clock({}, {});
    test_hooks::set_boot_line_sink({});
    test_hooks::set_boot_event_sink({});
    test_hooks::set_observer_program_source(std::nullopt);
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    BootFolders::TearDown();
  }

  // Writes a build into the package as the launcher expects it: the program under its entrypoint
  // name, its script and a package record that matches the build. With `runnable` false the file
  // exists but holds plain text, so the boot fails at starting the client and not at a missing
  // file. State and journal are left alone.
  void install(const InstalledBuild& build, const std::string& script, bool runnable = true) {
    const std::string client = runnable ? test::read_file(NORVA_FAKE_CLIENT_EXE) : std::string("not a program");
    test::write_file(package_root_, build.relativeDir + "/" + build.entrypoint, client);
    fs::permissions(package_root_ / build.relativeDir / build.entrypoint, fs::perms::owner_all);
    test::write_file(package_root_, build.relativeDir + "/script.txt", script);
    test::write_file(package_root_, build.relativeDir + "/norva-package.json",
                     R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":")" +
                         build.version + R"(","buildId":")" + build.buildId + R"(","entrypoint":")" + build.entrypoint +
                         R"("})");
  }
  // Keeps a client running after it wrote its receipt. Without this line the script would end, and
  // the boot would see a receipt together with an exit instead of a live client to park.
  std::string release_wait() { return "wait-file " + platform::path_to_utf8(root_ / "release") + "\n"; }
  // `{build}` and `{pid}` stay in the text as they are, for the client to fill in when it runs.
  // `extra` goes in right before the closing brace, so it must begin with a comma, as in
  // `,"reason":"preparation-timeout"`.
  std::string stage(std::string_view stage, std::string extra = "") {
    return "stage {\"schemaVersion\":3,\"buildId\":\"{build}\",\"processId\":{pid},\"stage\":\"" + std::string(stage) +
           "\"" + extra + "}\n";
  }

  // A pending activation of build_ over previous_.
  void pending_over_previous() {
    // The previous build has to be active and last good before the activation begins, since that
    // is what a rollback returns to. The fixed token lets a test work out the receipt's path. The
    // state is persisted so that the journal on disk holds the pending activation too.
    state_.active = previous_;
    state_.lastGood = previous_;
    begin_activation(state_, build_, "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_TRUE(persist_state(journal_, state_));
  }

  // Boots build_ with no prepared profile and not hidden. Unless a test asks for it, a rollback
  // only changes the state and does not start the previous build.
  BootResult boot(bool allow_rollback = false) {
    return run_client_boot(package_root_, journal_, state_, build_, allow_rollback, std::nullopt, false, graphics_);
  }
  // Opens the journal again from disk and does not look at `journal_`, so comparing this with
  // `state_` shows that memory and disk agree. A journal that can't be opened gives nullopt, which
  // fails such a comparison.
  std::optional<LauncherState> stored() {
    auto reopened = open_state_journal(launcher_root_);
    return reopened ? reopened->state : std::nullopt;
  }
  std::optional<ClientBootStopReceipt> stop_receipt(std::string_view token) {
    return read_boot_stop_receipt(boot_receipt_path(launcher_root_, token));
  }
  // The stop receipt of the boot's token, whichever it was.
  std::optional<ClientBootStopReceipt> only_stop_receipt() {
    std::error_code ec;
    // Takes the first .json it meets, and folder order is unspecified, so this suits tests that
    // leave at most one receipt. When the folder can't be opened the error code is set and the
    // loop has nothing to visit, which gives nullopt.
    for (const auto& entry : fs::directory_iterator(launcher_root_ / "receipts", ec)) {
      if (entry.path().extension() == ".json") return read_boot_stop_receipt(entry.path());
    }
    return std::nullopt;
  }
  // "none" stands for no receipt, so a test can compare text without checking for a value first.
  std::string stop_receipt_outcome() {
    auto stop = only_stop_receipt();
    return stop ? stop->outcome : "none";
  }
  bool any_receipt() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(launcher_root_ / "receipts", ec)) {
      if (entry.path().extension() == ".json") return true;
    }
    return false;
  }

  // The build a rollback returns to. Its id and folder differ from those of build_, so both can be
  // installed side by side, each with its own script.
  InstalledBuild previous_{"1.2.2", "build-6", "versions/build-6", "Tovrel.exe"};
  BootGraphics graphics_;
  StateJournal journal_;
  LauncherState state_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
  base::MonotonicTime now_{};
  // How far one pause moves the clock. 100 ms equals the boot's own poll interval; 61 s passes the
  // 60 second deadline in a single pause, and 0 ms holds the time still.
  std::chrono::milliseconds step_ = 100ms;
  // A client script's start: it writes its pid, then waits for the test's "go".
  std::string held_until_go() const {
    return "pid-file " + platform::path_to_utf8(root_ / "client.pid") + "\nwait-file " +
           platform::path_to_utf8(root_ / "go") + "\n";
  }
  // Lets that client go and waits until it has ended, so the next poll sees what it wrote and its
  // exit together however slow the machine is.
  void release_and_wait_for_exit() {
    // The pid file is written in place: whole once it ends with its line break.
    std::optional<uint32_t> pid;
    // Waits at most 2000 times 5 ms, about 10 seconds of real time. The boot is inside its pause
    // meanwhile, so its own clock stands still and the attempt can't run late.
    for (int k = 0; k < 2000 && !pid; ++k) {
      auto text = base::read_file_capped(root_ / "client.pid", 64);
      if (text && text->ends_with('\n')) pid = static_cast<uint32_t>(std::stoul(*text));
      if (!pid) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(pid);
    // The process is opened before "go" is written. The other way round the client could end
    // first, and its pid might then name nothing or another process.
    auto client = platform::open_process(*pid);
    ASSERT_TRUE(client) << client.error().to_string();
    test::write_file(root_, "go", "");
    // This limit is on the platform's clock, not on `now_`, because a real process is being waited
    // for.
    auto ended = client->wait_until(platform::monotonic_now() + 60s);
    ASSERT_TRUE(ended && *ended);
  }
  std::function<void()> on_poll_;
  int polls_ = 0;
  int contract_checks_ = 0;
};

const std::string kIncompleteBootText(kIncompleteBoot);
const std::string kConfirmedEvent = R"(build-7 {"backend":"dx12","outcome":"confirmed","software":false})";

// With no activation pending there is nothing to commit, so a confirmed boot must not write the
// journal; an unchanged generation shows that.
TEST_F(ClientBootRun, ConfirmedWithoutPendingLeavesTheJournal) {
  install(build_, "receipt\n" + release_wait());
  const uint64_t generation = journal_.generation;
  auto result = boot();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, BootEnd::confirmed);
  EXPECT_EQ(events_, std::vector<std::string>{kConfirmedEvent});
  EXPECT_EQ(journal_.generation, generation);
  auto parked = take_pending_exit_observer();
  ASSERT_TRUE(parked) << "the client is parked for the observer";
  parked->client.kill_and_wait();  // else the test waits out the client's own wait for its release file
  EXPECT_TRUE(fs::is_empty(launcher_root_ / "receipts")) << "the boot receipt is deleted";
}

TEST_F(ClientBootRun, ConfirmedCommitsPendingWithItsToken) {
  pending_over_previous();
  install(build_, "receipt\n" + release_wait());
  std::string marker_seen;
  // Fails on purpose. Storing the recovered profile is a side task: its error becomes one launcher
  // line, while the boot still confirms and the activation is still committed.
  graphics_.write_compatibility_marker = [&](const fs::path&, std::string_view build, const GraphicsBootProfile&) {
    marker_seen = std::string(build);
    return base::Result<void>(base::fail("disco cheio"));
  };
  auto result = boot();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, BootEnd::confirmed);
  EXPECT_EQ(marker_seen, "build-7");
  EXPECT_EQ(lines_, std::vector<std::string>{"nao foi possivel guardar o perfil grafico recuperado: disco cheio"});
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(state_.lastGood, build_);
  EXPECT_EQ(stored(), state_);
  EXPECT_FALSE(fs::exists(boot_receipt_path(launcher_root_, "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")));
}

// The receipt must win over the exit. The first pause lasts until the client has ended, so the
// next poll finds both at once; were the exit judged first, code 0 without a stage would count as
// an incomplete boot.
TEST_F(ClientBootRun, ReceiptAndExitInTheSamePollConfirm) {
  install(build_, held_until_go() + "receipt\nexit 0\n");
  on_poll_ = [this] {
    if (polls_ == 1) release_and_wait_for_exit();
  };
  auto result = boot();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, BootEnd::confirmed);
}

// A deferral is a good result though nothing is confirmed: the client keeps running and is parked,
// the activation stays pending and the stop receipt stays on disk. The reason in the event comes
// from the stage record the client wrote before its stop receipt.
TEST_F(ClientBootRun, DeferredWhileRunning) {
  pending_over_previous();
  install(build_, stage("application_preparation_incomplete", ",\"reason\":\"preparation-timeout\"") +
                      "stop-receipt deferred\n" + release_wait());
  const LauncherState before = state_;
  auto result = boot();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, BootEnd::deferred);
  auto parked = take_pending_exit_observer();
  ASSERT_TRUE(parked);
  // Read before the client is killed, because the expected event below contains this process id.
  const uint32_t pid = parked->client.id();
  EXPECT_EQ(parked->spec.checkpoint, "boot-deferred");
  parked->client.kill_and_wait();
  EXPECT_EQ(
      events_,
      std::vector<std::string>{
          R"(build-7 {"backend":"dx12","bootGate":null,"failure":{"checkpoint":"application_preparation_incomplete",)"
          R"("processId":)" +
          std::to_string(pid) +
          R"(,"reason":"preparation-timeout","stage":"startup-supervision"},"outcome":"deferred","software":false})"});
  EXPECT_EQ(state_, before) << "still pending";
  EXPECT_TRUE(stop_receipt("boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
}

// The opposite of a receipt seen with an exit: a deferral only counts while the client is alive,
// so here the exit decides.
TEST_F(ClientBootRun, DeferredThenExitCountsAsTheExit) {
  // The exit is seen before the deferral; with no stage of its own and code 0 the attempt is incomplete.
  install(build_, held_until_go() + "stop-receipt deferred\nexit 0\n");
  on_poll_ = [this] {
    if (polls_ == 1) release_and_wait_for_exit();
  };
  auto result = boot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), kIncompleteBootText);
  EXPECT_EQ(stop_receipt_outcome(), "incomplete");
}

TEST_F(ClientBootRun, TimeoutEndsTheClient) {
  install(build_, "hang\n");
  // The first pause takes the clock from 0 to 61 seconds into the attempt, past the limit of 60,
  // so the boot gives up after exactly one pause.
  step_ = 61s;
  auto result = boot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), kIncompleteBootText) << "no stage record: incomplete";
  EXPECT_EQ(lines_, std::vector<std::string>{"boot nao confirmou no prazo de 60 segundos"});
  EXPECT_EQ(polls_, 1);
  EXPECT_EQ(stop_receipt_outcome(), "incomplete");
}

TEST_F(ClientBootRun, NotStartedWithoutPendingEndsWithTheLaunchError) {
  install(build_, "", false);
  auto result = boot();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with("nao foi possivel iniciar o cliente Tovrel"))
      << result.error().to_string();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0],
            R"(build-7 {"backend":"dx12","failure":{"checkpoint":"launch_requested","reason":"not-started",)"
            R"("stage":"startup-supervision"},"outcome":"not-started","software":false})");
  auto stop = only_stop_receipt();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->outcome, "not-started");
  // No client process exists to name, so the receipt carries the launcher's own id, which here is
  // the test's, as the boot runs inside it.
  EXPECT_EQ(stop->processId, platform::current_process_id());
}

TEST_F(ClientBootRun, NotStartedNewBuildIsRolledBack) {
  pending_over_previous();
  install(build_, "", false);
  auto result = boot();
  ASSERT_FALSE(result);
  // The outermost level is the rollback message a player sees first. The launch error is kept
  // below it, so it is looked for in the whole text.
  EXPECT_EQ(result.error().levels().front(),
            "[NRV-START-001] nova build falhou; a ultima boa foi preservada, mas esta bloqueada e nao sera executada");
  EXPECT_TRUE(result.error().to_string().find("nao foi possivel iniciar o cliente Tovrel") != std::string::npos);
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(state_.active, previous_);
  EXPECT_EQ(stored(), state_);
}

// The stage makes the difference here, not the exit code: the same exit 0 after `window_ready` is
// an incomplete boot and an error.
TEST_F(ClientBootRun, CancelledByThePlayer) {
  pending_over_previous();
  install(build_, stage("application_cancelled") + "exit 0\n");
  auto result = boot();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, BootEnd::cancelled);
  EXPECT_EQ(stop_receipt_outcome(), "cancelled");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_NE(events_[0].find(R"("exitCode":0,)"), std::string::npos);
  EXPECT_NE(events_[0].find(R"("outcome":"cancelled")"), std::string::npos);
  EXPECT_TRUE(state_.pending) << "settled at the next start";
}

// A clean exit after the window showed says nothing against the build, so the activation is
// neither committed nor rolled back and can be tried again.
TEST_F(ClientBootRun, IncompleteKeepsPending) {
  pending_over_previous();
  install(build_, stage("window_ready") + "exit 0\n");
  auto result = boot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), kIncompleteBootText);
  EXPECT_TRUE(state_.pending);
  EXPECT_EQ(stop_receipt_outcome(), "incomplete");
}

// One call covers two boots. build-7 crashes, the state goes back to build-6, and that build is
// started because rollback boots are allowed; the confirmed result therefore speaks of build-6.
// The startup context must say "rollback" by then, and the two events keep the order of the boots.
TEST_F(ClientBootRun, CrashBeforeTheFirstStageRollsBackAndBootsThePrevious) {
  pending_over_previous();
  install(build_, "exit 3\n");
  install(previous_, "receipt\n" + release_wait());
  auto result = boot(true);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, BootEnd::confirmed);
  EXPECT_EQ(lines_, std::vector<std::string>{"a build falhou tambem no baseline grafico; rollback automatico"});
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(state_.active, previous_);
  EXPECT_EQ(stored(), state_);
  auto context = diagnostics::startup_context_snapshot();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->launchKind, "rollback");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_TRUE(events_[0].starts_with(
      R"(build-7 {"backend":"dx12","bootGate":null,"codes":[],"failure":{"checkpoint":null,"exitCode":3,)"))
      << events_[0];
  EXPECT_EQ(events_[1], R"(build-6 {"backend":"dx12","outcome":"confirmed","software":false})");
}

TEST_F(ClientBootRun, EarlyEndOfANewBuildRollsItBackWithoutBlamingAProfile) {
  struct Case {
    const char* name;
    std::string script;
    bool rolled_back;
  } cases[] = {
      {"crash after its window showed", stage("window_ready") + "exit 3\n", true},
      {"crash before any stage", "exit 3\n", true},
      // No window ever showed, so no player closed it.
      {"clean exit before any stage", "exit 0\n", true},
      {"hang after its window showed", stage("window_ready") + "hang\n", true},
      // The player closed the game: the boot is only interrupted and the activation stays pending.
      {"clean exit after its window showed", stage("window_ready") + "exit 0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Declared anew for each case and captured by reference, so both hooks below have to be set
    // again in each pass before the boot runs.
    std::vector<std::string> blamed, cleared;
    graphics_.record_application_failure = [&](const fs::path&, std::string_view build, const GraphicsBootProfile&,
                                               std::string_view code) {
      blamed.push_back(std::string(build) + " " + std::string(code));
    };
    graphics_.clear_pending_application_profile = [&](const fs::path&, std::string_view build,
                                                      const GraphicsBootProfile&) {
      cleared.emplace_back(build);
      return base::Result<void>();
    };
    // A hanging client is seen past its deadline right after the first poll.
    if (std::string(c.name).starts_with("hang"))
      on_poll_ = [this] {
        // `polls_` counts on through the whole call, so this jump happens once, in the attempt of
        // build-7. The rollback boot of build-6 starts with a higher count and keeps its full
        // deadline.
        if (polls_ == 1) now_ += 61s;
      };
    // Has to follow SetUp, which makes build_ active and last good again.
    pending_over_previous();
    install(build_, c.script);
    install(previous_, "receipt\n" + release_wait());
    auto result = boot(true);
    EXPECT_TRUE(blamed.empty()) << blamed.front();
    // Holds for both outcomes: the profile waiting to be judged is dropped exactly once, for
    // build-7, and the boot of build-6 drops none.
    EXPECT_EQ(cleared, std::vector<std::string>{"build-7"});
    if (c.rolled_back) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(*result, BootEnd::confirmed);
      EXPECT_EQ(state_.active, previous_);
      EXPECT_FALSE(state_.pending);
      EXPECT_EQ(stored(), state_);
      ASSERT_EQ(events_.size(), 2u);
      EXPECT_TRUE(events_[0].starts_with(R"(build-7 {"backend":"dx12","bootGate":null,"codes":[],)")) << events_[0];
      EXPECT_EQ(stop_receipt_outcome(), "none") << "the rollback settles it; nothing is left for the next start";
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), kIncompleteBootText);
      EXPECT_TRUE(state_.pending);
      EXPECT_EQ(stop_receipt_outcome(), "incomplete");
    }
  }
}

// The state is rolled back and stored just as when the previous build may boot; only its start is
// left out, so the call ends with the error.
TEST_F(ClientBootRun, CrashBeforeTheFirstStageWithoutRollbackBoot) {
  pending_over_previous();
  install(build_, "exit 3\n");
  auto result = boot(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "[NRV-START-001] nova build falhou; a ultima boa foi preservada, mas esta bloqueada e nao sera executada");
  EXPECT_EQ(stored(), state_);
  EXPECT_EQ(state_.active, previous_);
}

TEST_F(ClientBootRun, BudgetSpentWithoutPending) {
  // Every attempt fails at a feature stage the next plan turns off, until the budget is spent.
  graphics_.diagnostic_code_for_stage = [](const ClientBootStageRecord&) {
    return std::optional<std::string>("NRV-GFX-009");
  };
  install(build_, stage("hardware_renderer_unplayable") + "exit 1\n");
  // Gives the same profile however often it is asked, so the plans never run out by themselves and
  // only the budget can end the boot.
  graphics_.next_automatic_profile_after_failure = [](const fs::path&, std::string_view, const FailedRoutes&, bool,
                                                      bool, bool, bool) {
    GraphicsBootProfile p;
    p.adapterSelector = "pci:1";
    p.adapterKind = "discrete";
    return std::optional(p);
  };
  auto result = boot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "[NRV-GFX-009] o jogo nao confirmou nem o baseline grafico supervisionado");
  // 7 times 3 plus 2 makes 23 failed attempts, each with a client process of its own and one
  // event.
  EXPECT_EQ(events_.size(), 7u * 3 + 2) << "one failed attempt per budget slot";
  EXPECT_EQ(lines_.size(), events_.size()) << "each plan announced, the last one too";
}

}  // namespace
}  // namespace norva::launcher

namespace norva::launcher {
namespace {

// Each refused receipt differs from an accepted one in a single point: a process id that is not
// the client's, another token, another schema version, or the size. The last case is the first one
// followed by 4097 - 80 = 4017 spaces, so only its length can be why it is refused. A receipt
// without a process id is accepted.
TEST_F(ClientBootRun, ReceiptsThatDoNotConfirm) {
  struct Case {
    std::string receipt;
    bool confirms;
  };
  // Left without its closing brace so that a case can add fields before closing it.
  const std::string head = R"({"schemaVersion":1,"token":"{token}","buildId":"{build}")";
  const Case cases[] = {
      {head + "}", true},
      {head + R"(,"processId":{pid}})", true},
      {head + R"(,"processId":0})", false},
      {head + R"(,"processId":1})", false},
      {R"({"schemaVersion":1,"token":"boot_other","buildId":"{build}"})", false},
      {R"({"schemaVersion":2,"token":"{token}","buildId":"{build}"})", false},
      {head + "}" + std::string(4097 - 80, ' '), false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // The client writes its receipt in place, so the file shows before its text is whole; the
    // pid file it writes next says the receipt is complete.
    const fs::path written = root_ / "written";
    install(build_, "receipt-text " + c.receipt + "\npid-file " + platform::path_to_utf8(written) + "\nhang\n");
    // The first pause waits for the receipt; the next poll reads it, and the one after is late.
    step_ = 0ms;
    on_poll_ = [this, written] {
      for (int k = 0; k < 2000 && !fs::exists(written); ++k) std::this_thread::sleep_for(5ms);
      // During the first pause `step_` is 0 and the clock stands still, however long the client
      // takes to write. The second pause moves it 61 seconds, so a receipt that the poll between
      // them did not accept ends in a timeout.
      if (polls_ > 1) step_ = 61s;
    };
    auto result = boot();
    if (c.confirms) {
      ASSERT_TRUE(result) << c.receipt << " " << result.error().to_string();
      EXPECT_EQ(*result, BootEnd::confirmed);
    } else {
      ASSERT_FALSE(result) << c.receipt;
      // A receipt that doesn't fit is passed over and does not end the attempt with an error of
      // its own; the deadline line is the only one given.
      EXPECT_EQ(lines_, std::vector<std::string>{"boot nao confirmou no prazo de 60 segundos"}) << c.receipt;
    }
  }
}

// The numbers of the panic show up in the failure reason: 255 is written as 16 hexadecimal digits,
// 00000000000000ff, while 12 and 7 stay decimal. The panic record is removed once read, so it
// can't be taken for the panic of a later boot.
TEST_F(ClientBootRun, PanicOfACrashingNewBuildNamesTheFailure) {
  pending_over_previous();
  install(build_, "panic c 255 12 7\nexit 101\n");
  auto result = boot(false);
  ASSERT_FALSE(result);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_NE(events_[0].find(R"("exitCode":101,)"), std::string::npos) << events_[0];
  EXPECT_NE(events_[0].find(R"("reason":"panic-observed-v1-c-00000000000000ff-12-7")"), std::string::npos)
      << events_[0];
  EXPECT_FALSE(fs::exists(launcher_root_ / "diagnostics" / "panic.json")) << "taken";
}

// The record is made once the client runs, as the stop receipt names a process other than the
// launcher. The hook's error comes back unchanged, and no event is sent because no attempt was
// judged.
TEST_F(ClientBootRun, FailedApplicationRecordEndsTheClientAndTheBoot) {
  install(build_, "hang\n");
  graphics_.record_pending_application = [](const fs::path&, std::string_view, const GraphicsBootProfile&) {
    return base::Result<void>(base::fail("nao foi possivel gravar graphics-setup.json"));
  };
  auto result = boot();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "nao foi possivel gravar graphics-setup.json");
  EXPECT_EQ(stop_receipt_outcome(), "incomplete");
  EXPECT_NE(only_stop_receipt()->processId, platform::current_process_id());
  EXPECT_TRUE(events_.empty());
}

TEST_F(ClientBootRun, StartingProfileAndMode) {
  GraphicsBootProfile prepared;
  prepared.adapterSelector = "pci:1";
  prepared.adapterKind = "discrete";
  prepared.aaSamples = 4;
  struct Case {
    std::optional<GraphicsBootProfile> marker;
    std::string expectedMode;
    bool markerRemoved;
  };
  GraphicsBootProfile all_off = prepared;
  all_off.disabledFeatures = {GraphicsFeature::multisampling, GraphicsFeature::gpu_timer, GraphicsFeature::max_fps,
                              GraphicsFeature::fullscreen};
  GraphicsBootProfile two_off = prepared;
  two_off.disabledFeatures = {GraphicsFeature::multisampling, GraphicsFeature::fullscreen};
  GraphicsBootProfile angle = prepared;
  angle.backend = kBackendDx11;
  GraphicsBootProfile other_gpu = prepared;
  other_gpu.adapterSelector = "pci:2";
  // Four features off give "compatibility", two give "recovery", and no usable marker gives
  // "normal". A dx11 marker can't work without the ANGLE package and is deleted. A marker for
  // another adapter is passed over but kept.
  const Case cases[] = {
      {std::nullopt, "normal", false}, {all_off, "compatibility", false},
      {two_off, "recovery", false},    {angle, "normal", true},  // no ANGLE package
      {other_gpu, "normal", false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    install(build_, "receipt\n" + release_wait());
    int removed = 0;
    // Starts at 0, a value the boot is not expected to give, so the check for 1 also fails if the
    // application record is never made.
    uint32_t samples = 0;
    graphics_.read_boot_compatibility_marker = [&](const fs::path&, std::string_view) { return c.marker; };
    graphics_.remove_compatibility_marker = [&](const fs::path&) { ++removed; };
    graphics_.load_setup_marker = [](const fs::path&) {
      return std::optional(BootSetupMarker{"build-7", "measured", true, {"key-of-current"}, {}});
    };
    // Accepts the key listed in the setup marker for whatever profile is asked about, so each
    // case's starting profile matches that entry.
    graphics_.profile_key_matches = [](std::string_view key, const GraphicsBootProfile&) {
      return key == "key-of-current";
    };
    graphics_.record_pending_application = [&](const fs::path&, std::string_view, const GraphicsBootProfile& p) {
      samples = p.aaSamples;
      return base::Result<void>();
    };
    // Called directly because boot() has no way to pass a prepared profile.
    auto result = run_client_boot(package_root_, journal_, state_, build_, false, prepared, false, graphics_);
    ASSERT_TRUE(result) << result.error().to_string();
    // The mode isn't part of the result; the name of the attempt log is where it can be seen.
    EXPECT_TRUE(fs::exists(launcher_root_ / "boot-attempts" / ("last-" + c.expectedMode + ".jsonl"))) << c.expectedMode;
    EXPECT_EQ(removed, c.markerRemoved ? 1 : 0) << c.expectedMode;
    EXPECT_EQ(samples, 1u) << "automatic antialiasing recovery lowers the samples";
  }
}

}  // namespace
}  // namespace norva::launcher

namespace norva::launcher {
namespace {

// Even with rollback boots allowed there is nothing to start: a fresh state has no active and no
// last good build. The activation was begun in memory only, so the stored state found afterwards
// was written by the boot itself.
TEST_F(ClientBootRun, FirstBuildThatCrashesHasNoVersionToFallBackTo) {
  state_ = LauncherState{};
  state_.installationId = kInstallation;
  begin_activation(state_, build_, "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  install(build_, "exit 3\n");
  auto result = boot(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "[NRV-START-001] nova build falhou e nao existe versao anterior");
  EXPECT_FALSE(state_.active);
  EXPECT_EQ(stored(), state_);
  EXPECT_TRUE(lines_.empty()) << "no rollback boot";
}

TEST_F(ClientBootRun, ConfirmationCleansUpOldVersions) {
  pending_over_previous();
  install(build_, "receipt\n" + release_wait());
  // build-5 is neither the confirmed build nor the one before it, so confirming build-7 must
  // remove its folder.
  test::write_file(package_root_, "versions/build-5/Tovrel.exe", "old");
  auto result = boot();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(fs::exists(package_root_ / "versions" / "build-5"));
  EXPECT_TRUE(fs::exists(package_root_ / "versions" / "build-7"));
}

// Each check breaks one condition: another build, a selection that isn't reusable, no setup
// marker, and no graphics answers at all. The hooks capture `marker` and `reusable` by reference,
// so changing them later also changes what `calls` answers.
TEST(ReusableSavedBootProfile, OnlyAReusableSelection) {
  GraphicsBootProfile saved;
  saved.backend = kBackendVulkan;
  bool reusable = true;
  std::optional<BootSetupMarker> marker = BootSetupMarker{"build-6", "measured", true, {}, {}};
  BootGraphics graphics;
  graphics.load_setup_marker = [&](const fs::path&) { return marker; };
  graphics.saved_boot_profile = [&](const BootSetupMarker& m, std::string_view build) {
    return m.selectedBuildId == build ? std::optional(saved) : std::nullopt;
  };
  graphics.is_reusable_selection_state = [&](const BootSetupMarker&, const GraphicsBootProfile&) { return reusable; };
  const BootGraphicsCalls calls(graphics);
  EXPECT_EQ(reusable_saved_boot_profile(calls, "x", "build-6"), saved);
  EXPECT_FALSE(reusable_saved_boot_profile(calls, "x", "build-7"));
  reusable = false;
  EXPECT_FALSE(reusable_saved_boot_profile(calls, "x", "build-6"));
  marker.reset();
  // Set back to true so that the missing marker is the only reason left for the empty result.
  reusable = true;
  EXPECT_FALSE(reusable_saved_boot_profile(calls, "x", "build-6"));
  EXPECT_FALSE(reusable_saved_boot_profile(BootGraphicsCalls(BootGraphics{}), "x", "build-6"));
}

}  // namespace
}  // namespace norva::launcher
