// Whole launcher runs after the instance lock against the local release world: the control plane
// signs decisions, the CDN serves packages holding the fake client (scripted by a "script.txt" in
// the package), and the launcher installs, activates and boots them in a temporary data root.
// In-process, because only this process's HTTP layer can be pointed at the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/crypto/crypto.h"
#include "base/crypto/token.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_attempt_outcome.h"
#include "launcher/src/boot/client_boot.h"
#include "launcher/src/flows/launch_stages.h"
#include "launcher/src/flows/relaunch.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/calibration/calibration_session.h"
#include "launcher/src/graphics/records/calibration_report_file.h"
#include "launcher/src/graphics/records/discovery_report.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "launcher/src/install/self_update.h"
#include "launcher/src/state/state_journal.h"
#include "norva/build_config.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "shared/src/language.h"
#include "testing/fake_launcher/fake_launcher_patch.h"
#include "testing/network/launcher_package.h"
#include "testing/network/release_world_fixture.h"
#include "testing/release_world/world_client.h"
#include "testing/test_paths.h"
#ifndef _WIN32
#include "shared/src/progress_window.h"
#endif

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kEvaluatePath = "/v1/client-releases/evaluate";
const std::string kConfirm = "receipt\nexit 0\n";
const std::string kCrash = "exit 3\n";
// Ends cleanly after its window showed, without confirming: no conclusive graphics measurement.
const std::string kStopsEarly =
    "stage {\"schemaVersion\":3,\"buildId\":\"{build}\",\"processId\":{pid},\"stage\":\"window_ready\"}\n"
    "exit 0\n";
const std::string kCancel =
    "stage {\"schemaVersion\":3,\"buildId\":\"{build}\",\"processId\":{pid},\"stage\":\"application_cancelled\"}\n"
    "exit 0\n";
// Shows its window, then ends as `end` says.
std::string after_window(const std::string& end) {
  return "stage {\"schemaVersion\":3,\"buildId\":\"{build}\",\"processId\":{pid},\"stage\":\"window_ready\"}\n" + end;
}
const std::string kRollbackLine = "a build falhou tambem no baseline grafico; rollback automatico";
const std::string kBlockedNoSubstitute =
    "a build ativa foi bloqueada e o control plane nao ofereceu uma substituta diferente";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

json artifact_json(const UpdateArtifact& a) {
  return {{"version", a.version}, {"buildId", a.buildId}, {"url", a.url}, {"sha256", a.sha256},
          {"sizeBytes", a.sizeBytes}};
}

struct Offer {
  std::optional<UpdateArtifact> update;
  std::optional<UpdateArtifact> fallback;
  bool allowed = true;
};

Offer offering(UpdateArtifact update) { return Offer{std::move(update), std::nullopt, true}; }

json decision(const Offer& offer) {
  return {{"schemaVersion", 1},
          {"issuedAt", "$now"},
          {"validUntil", "$now+3600"},
          {"offlineValidUntil", "$now+86400"},
          {"request", "$request"},
          {"policy", nullptr},
          // Only "allow" may come without an update artifact.
          {"decision", !offer.update ? "allow" : offer.allowed ? "update_available" : "update_required"},
          {"reason", "scenario"},
          {"allowed", offer.allowed},
          {"enforced", !offer.allowed},
          {"rolloutBucket", nullptr},
          {"updateArtifact", offer.update ? artifact_json(*offer.update) : json(nullptr)},
          {"fallbackArtifact", offer.fallback ? artifact_json(*offer.fallback) : json(nullptr)}};
}

class RunFlowScenarioTest : public testing_support::ReleaseWorldTest {
 protected:
  void SetUp() override {
    ReleaseWorldTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = fs::temp_directory_path() / base::new_prefixed_id("norva-runflow");
    app_root_ = dir_ / "data" / "app";
    launcher_root_ = dir_ / "data" / "launcher";
    ASSERT_TRUE(platform::create_directories(app_root_));
    ASSERT_TRUE(platform::create_directories(launcher_root_));
    ASSERT_TRUE(platform::create_directories(dir_ / "install"));
    // The self-update swaps this stand-in, never the test program.
    executable_ = dir_ / "install" / "Tovrel Launcher.exe";
    write_bytes(executable_, "the running launcher");
    testing::set_running_executable(executable_);
    test_hooks::set_relaunch_starter([this](const fs::path& program, const std::vector<std::string>& args) {
      relaunches_.emplace_back(program, args);
      return base::Result<void>();
    });
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", "script.txt"));
    diagnostics::test_hooks::reset_startup_context();
    diagnostics::seed_startup_context(false);
    state_.installationId = "install_runflowscenario01";
    offer_launcher(std::nullopt);
  }

  void TearDown() override {
    fresh();
    testing::set_running_executable(std::nullopt);
    test_hooks::set_relaunch_starter({});
    diagnostics::test_hooks::reset_startup_context();
    (void)platform::remove_tree(dir_);
    for (const auto& file : package_files_) (void)platform::remove_file(platform::path_from_utf8(file));
  }

  // A client package on the CDN whose client behaves as `script` says.
  UpdateArtifact client_package(const std::string& version, const std::string& build, const std::string& script) {
    const std::string zip = testing_support::stored_zip(
        {{"norva-package.json", testing_support::package_manifest_json("client", version, build, "Quillet.exe")},
         {"Quillet.exe", read_bytes(platform::path_from_utf8(release_world::host_path(NORVA_FAKE_CLIENT_EXE)))},
         {"script.txt", script}});
    return serve_file("/client/" + build + ".zip", zip, version, build);
  }
  // An address the CDN does not serve.
  UpdateArtifact missing_package(const std::string& version, const std::string& build) {
    return {version, build, std::string("https://") + config::kCdnHost + "/client/" + build + ".zip",
            std::string(64, 'a'), 1000};
  }
  UpdateArtifact serve_file(const std::string& path, const std::string& bytes, const std::string& version,
                            const std::string& build) {
    // The world reads the package from the build folder, a path of its own file system.
    const std::string file = std::string(NORVA_NETWORK_TEST_DIR) + "/" + base::new_prefixed_id("runflow") + ".zip";
    package_files_.push_back(release_world::host_path(file));
    write_bytes(platform::path_from_utf8(release_world::host_path(file)), bytes);
    EXPECT_TRUE(world_->script(config::kCdnHost, path, json::array({{{"bodyFile", file}}})));
    return {version, build, std::string("https://") + config::kCdnHost + path, base::sha256_hex(bytes), bytes.size()};
  }

  void offer_client(const Offer& offer) {
    ASSERT_TRUE(world_->script_matching(config::kApiHost, kEvaluatePath, {{"component", "client"}},
                                        json::array({{{"envelope", {{"payload", decision(offer)}}}}})));
  }
  void client_plane_down() {
    ASSERT_TRUE(world_->script_matching(config::kApiHost, kEvaluatePath, {{"component", "client"}},
                                        json::array({{{"status", 503}}})));
  }
  // A new start with no control plane at all.
  void offline() {
    ASSERT_NO_FATAL_FAILURE(reset_world());
    ASSERT_NO_FATAL_FAILURE(client_plane_down());
    ASSERT_TRUE(world_->script_matching(config::kApiHost, kEvaluatePath, {{"component", "launcher"}},
                                        json::array({{{"status", 503}}})));
  }
  void offer_launcher(std::optional<UpdateArtifact> artifact) {
    Offer offer{std::move(artifact), std::nullopt, true};
    ASSERT_TRUE(world_->script_matching(config::kApiHost, kEvaluatePath, {{"component", "launcher"}},
                                        json::array({{{"envelope", {{"payload", decision(offer)}}}}})));
  }
  std::vector<json> evaluations(const std::string& component) {
    std::vector<json> out;
    auto seen = world_->requests_for(config::kApiHost, kEvaluatePath);
    EXPECT_TRUE(seen);
    if (!seen) return out;
    for (const auto& request : *seen) {
      json body = json::parse(request.value("body", "{}"));
      if (body.value("component", "") == component) out.push_back(body);
    }
    return out;
  }

  // One run from the instance lock on, with the state as the journal holds it (or state_ when empty).
  base::Result<void> run(bool repair = false) {
    auto journal = open_state_journal(launcher_root_);
    if (!journal) return base::fail(std::move(journal.error()));
    LauncherState state = journal->state ? *journal->state : state_;
    auto lock = platform::File::open(launcher_root_ / "launcher.lock", {.access = platform::FileAccess::read_write,
                                                                       .creation = platform::Creation::open_always});
    if (!lock || !lock->try_lock_exclusive()) return base::fail("launcher.lock not taken");
    auto result = run_launch_stages(std::move(*lock), app_root_, launcher_root_, *journal, state, repair);
    // Every end releases the lock.
    auto again = platform::File::open(launcher_root_ / "launcher.lock", {.access = platform::FileAccess::read_write,
                                                                        .creation = platform::Creation::open_always});
    EXPECT_TRUE(again && again->try_lock_exclusive()) << "launcher.lock still held after the run";
    return result;
  }
  // One run, which must succeed, with `client` offered to it.
  void run_offering(const UpdateArtifact& client) {
    offer_client(offering(client));
    auto r = run();
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // The world of a new start: what the run before asked and was offered is gone.
  void reset_world() {
    ASSERT_TRUE(world_->reset());
    offer_launcher(std::nullopt);
  }
  // Defers its boot and runs on until the test lets it go.
  std::string defer() const {
    // Its pid file comes before the receipt, so the launcher is done with it only once it is there.
    return "pid-file " + platform::path_to_utf8(dir_ / "deferred-pid") +
           "\nstage {\"schemaVersion\":3,\"buildId\":\"{build}\",\"processId\":{pid},\"stage\":"
           "\"application_preparation_incomplete\",\"reason\":\"preparation-timeout\"}\n"
           "stop-receipt deferred\nwait-file " +
           platform::path_to_utf8(dir_ / "go") + "\npid-file " + platform::path_to_utf8(dir_ / "released") +
           "\nexit 0\n";
  }
  // Defers its boot like defer(), and confirms it once the test lets it go, after the run.
  std::string defer_then_confirm() const {
    std::string script = defer();
    const std::string released = "pid-file " + platform::path_to_utf8(dir_ / "released");
    script.insert(script.find(released), "receipt\n");
    return script;
  }
  // Empty data roots and world for the next case; a deferred client is let go first.
  void fresh() {
    write_bytes(dir_ / "go", "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The release file stays until the deferred client has seen it: it polls, and a file removed
    // in between would park it for its whole wait.
    if (read_bytes(dir_ / "deferred-pid").ends_with("\n")) {
      while (!read_bytes(dir_ / "released").ends_with("\n") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)platform::remove_file(dir_ / "deferred-pid");
    (void)platform::remove_file(dir_ / "released");
    while (!platform::remove_tree(app_root_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)platform::remove_file(dir_ / "go");
    (void)platform::remove_tree(launcher_root_);
    ASSERT_TRUE(platform::create_directories(launcher_root_));
    ASSERT_TRUE(platform::create_directories(app_root_));
    reset_world();
  }

  std::string error_of(const base::Result<void>& r) { return r ? "success" : r.error().to_string(); }

  StateJournal journal() {
    auto j = open_state_journal(launcher_root_);
    EXPECT_TRUE(j);
    return j ? std::move(*j) : StateJournal{};
  }
  std::optional<InstalledBuild> active() { return journal().state ? journal().state->active : std::nullopt; }
  bool version_folder(const std::string& build) { return fs::exists(app_root_ / "versions" / build); }
  // What the versions folder holds, by name.
  std::vector<std::string> version_entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_root_ / "versions"))
      names.push_back(platform::path_to_utf8(entry.path().filename()));
    return names;
  }

  // A first run that leaves `build` (1.0.0) active and confirmed, with a cached decision.
  void installed(const std::string& build = "b100") {
    ASSERT_NO_FATAL_FAILURE(run_offering(client_package("1.0.0", build, kConfirm)));
    ASSERT_EQ(active()->buildId, build);
    reset_world();
  }

  // Each build's client runs the script `script_of` wrote for it from now on, not its package's.
  void scripts_per_build() {
    ASSERT_TRUE(
        platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(dir_ / "script-{build}.txt")));
  }
  void script_of(const std::string& build, const std::string& script) {
    write_bytes(dir_ / ("script-" + build + ".txt"), script);
  }
  // Confirms its boot after leaving a mark that it was started.
  std::string marks_and_confirms() const {
    return "pid-file " + platform::path_to_utf8(dir_ / "started-{build}") + "\n" + kConfirm;
  }
  bool started(const std::string& build) { return fs::exists(dir_ / ("started-" + build)); }
  // Lets a client that deferred its boot end, and waits until it has.
  void release_deferred_client() {
    write_bytes(dir_ / "go", "");
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !read_bytes(dir_ / "released").ends_with("\n") && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(read_bytes(dir_ / "released").ends_with("\n")) << "the deferred client did not end";
    (void)platform::remove_file(dir_ / "go");
    (void)platform::remove_file(dir_ / "released");
    (void)platform::remove_file(dir_ / "deferred-pid");
  }
  // Leaves its process id in "parked" and waits until the test lets it go.
  std::string parks() const {
    return "pid-file " + platform::path_to_utf8(dir_ / "parked") + "\nwait-file " +
           platform::path_to_utf8(dir_ / "go") + "\nexit 0\n";
  }

  // A launcher run in a process of its own, killed while a client it started is parked (see
  // parks()) and `ready` holds; the client is ended right after. What the dead launcher left is
  // the test's to check.
  void kill_launcher_once_parked(const std::function<bool()>& ready = [] { return true; }) {
    const fs::path parked = dir_ / "parked";
    (void)platform::remove_file(parked);
    std::vector<std::string> args = {platform::path_to_utf8(app_root_), platform::path_to_utf8(launcher_root_),
                                     platform::path_to_utf8(executable_), state_.installationId, world_->ca_file()};
    for (const auto& [host, address] : world_->hosts()) args.push_back(host + "=" + address);
    auto launcher =
        platform::start_process({.program = platform::path_from_utf8(release_world::host_path(NORVA_RUN_FLOW_DRIVER)),
                                 .arguments = args,
                                 .stdin_mode = platform::StdioMode::null});
    ASSERT_TRUE(launcher) << launcher.error().to_string();
    std::string pid;
    std::optional<uint32_t> ended_early;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      if (const std::string text = read_bytes(parked); text.ends_with("\n")) {
        if (ready()) {
          pid = text.substr(0, text.size() - 1);
          break;
        }
      }
      if (auto code = launcher->process.wait_until(platform::monotonic_now()); code && *code) {
        ended_early = **code;
        break;
      }
    }
    launcher->process.kill_and_wait();
    if (!pid.empty()) {
      const auto client_pid = static_cast<uint32_t>(std::stoul(pid));
      if (auto client = platform::open_process(client_pid)) (void)client->terminate(1);
      // Let it go as well, should it still run; the next run starts once it has ended.
      write_bytes(dir_ / "go", "");
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (platform::creation_time(client_pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(platform::creation_time(client_pid)) << "the parked client did not end";
    }
    ASSERT_FALSE(ended_early) << "the launcher ended with " << *ended_early << " before its boot parked";
    ASSERT_FALSE(pid.empty()) << "the boot never parked";
    (void)platform::remove_file(dir_ / "go");
  }

  fs::path dir_, app_root_, launcher_root_, executable_;
  LauncherState state_;
  std::vector<std::string> package_files_;
  std::vector<std::pair<fs::path, std::vector<std::string>>> relaunches_;
};

TEST_F(RunFlowScenarioTest, FirstRunInstallsActivatesAndBoots) {
  const UpdateArtifact b100 = client_package("1.0.0", "b100", kConfirm);
  offer_client(offering(b100));
#ifndef _WIN32
  (void)shared::take_recorded_progress_updates();
#endif
  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();

  StateJournal j = journal();
  ASSERT_TRUE(j.state);
  const InstalledBuild expected{"1.0.0", "b100", "versions/b100", "Quillet.exe"};
  EXPECT_EQ(j.state->active, expected);
  EXPECT_EQ(j.state->lastGood, expected);
  EXPECT_FALSE(j.state->pending);
  EXPECT_TRUE(j.state->cachedDecision);
  EXPECT_EQ(j.state->installationId, state_.installationId);
  EXPECT_TRUE(version_folder("b100"));

  auto asked = evaluations("client");
  ASSERT_GE(asked.size(), 1u);
  EXPECT_EQ(asked[0]["currentVersion"], "0.0.0");
  EXPECT_EQ(asked[0]["buildId"], "none-bootstrap");
  // After the confirmed boot the renewal asks again, for the build now active.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["buildId"], "b100");
  EXPECT_EQ(evaluations("launcher").size(), 2u);  // early, and again after the confirmed boot
  EXPECT_TRUE(relaunches_.empty());

#ifndef _WIN32
  auto updates = shared::take_recorded_progress_updates();
  ASSERT_GE(updates.size(), 4u);
  EXPECT_EQ(updates.front(), (shared::RecordedProgressUpdate{"Tovrel", "Preparando a primeira execucao...", -1}));
  EXPECT_EQ(updates[updates.size() - 3], (shared::RecordedProgressUpdate{"Tovrel", "Baixando a versao 1.0.0... 100%", 100}));
  EXPECT_EQ(updates[updates.size() - 2], (shared::RecordedProgressUpdate{"Tovrel", "Preparando...", -1}));
  EXPECT_EQ(updates.back(), (shared::RecordedProgressUpdate{"Tovrel", "Abrindo o jogo...", -1}));
#endif
}

TEST_F(RunFlowScenarioTest, CurrentBuildIsKeptThenAnUpdateInstallsAndActivates) {
  installed("b100");
  offer_client(offering(client_package("1.0.0", "b100", kConfirm)));
  const uint64_t before = journal().generation;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_EQ(active()->buildId, "b100");
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b100.zip")->size(), 0u);  // nothing downloaded
  // Only the fresh decision is stored; the renewal has nothing to do while it verifies.
  EXPECT_EQ(journal().generation, before + 1);
  auto asked = evaluations("client");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["currentVersion"], "1.0.0");
  EXPECT_EQ(asked[0]["buildId"], "b100");

  ASSERT_NO_FATAL_FAILURE(run_offering(client_package("1.1.0", "b110", kConfirm)));
  StateJournal j = journal();
  const InstalledBuild b110{"1.1.0", "b110", "versions/b110", "Quillet.exe"};
  EXPECT_EQ(j.state->active, b110);
  EXPECT_EQ(j.state->lastGood, b110);
  EXPECT_FALSE(j.state->pending);
  EXPECT_TRUE(version_folder("b110"));
  EXPECT_FALSE(version_folder("b100"));  // no longer named by the state
  auto context = diagnostics::startup_context_snapshot();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->launchKind, "update");
  EXPECT_EQ(context->launcherMaintenance, "checked");
}

TEST_F(RunFlowScenarioTest, FailedBootOfTheNewBuildGoesBackToTheLastGood) {
  struct Case {
    bool allowed;
    std::string error;
  } cases[] = {
      {true, "success"},  // the allowed active build is booted again
      {false, "[NRV-START-001] nova build falhou; a ultima boa foi preservada, mas esta bloqueada e nao sera executada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    installed("b100");
    offer_client({client_package("1.2.0", "b120", kCrash), std::nullopt, c.allowed});
    EXPECT_EQ(error_of(run()), c.error);
    StateJournal j = journal();
    EXPECT_EQ(j.state->active->buildId, "b100");
    EXPECT_EQ(j.state->lastGood->buildId, "b100");
    EXPECT_FALSE(j.state->pending);
    fresh();
  }
}

TEST_F(RunFlowScenarioTest, NewBuildThatFailsEarlyIsRolledBackAndTheLastGoodBoots) {
  // The client shows its window, leaves this mark and stays until the launcher ends it.
  const fs::path mark = dir_ / "window-shown";
  const std::string stays =
      "pid-file " + platform::path_to_utf8(mark) + "\nwait-file " + platform::path_to_utf8(dir_ / "go") + "\nexit 0\n";
  std::atomic<bool> supervision_lost = false;
  base::MonotonicTime virtual_now = base::monotonic_now();
  bool deadline_passed = false;
  struct Case {
    const char* name;
    std::string script;
    std::function<void()> arm;
  } cases[] = {
      {"crash", after_window("exit 3\n"), [] {}},
      {"panic", after_window("panic core 7 12 5\nexit 101\n"), [] {}},
      // No window ever showed, so no player closed it.
      {"clean exit before any stage", "exit 0\n", [] {}},
      // Once the client is up, the next pause between two polls passes its 60 s.
      {"hang", after_window(stays),
       [&] {
         test_hooks::set_boot_clock([&] { return virtual_now; },
                                    [&](std::chrono::milliseconds pause) {
                                      if (!deadline_passed && fs::exists(mark)) {
                                        deadline_passed = true;
                                        virtual_now += std::chrono::seconds(61);
                                      }
                                      std::this_thread::sleep_for(pause);
                                      virtual_now += pause;
                                    });
       }},
      // Once the client is up, the launcher's next look at it fails.
      {"supervision lost", after_window(stays),
       [&] {
         platform::faults::set_fault_hook(
             [&](platform::faults::FaultPoint point, const fs::path&) -> std::optional<base::OsError> {
               if (point != platform::faults::FaultPoint::wait || supervision_lost || !fs::exists(mark))
                 return std::nullopt;
               supervision_lost = true;
               return base::OsError{5, base::OsErrorKind::other, "wait refused"};
             });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed("b100");
    const UpdateArtifact b120 = client_package("1.2.0", "b120", c.script);
    offer_client(offering(b120));
    c.arm();
    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    test_hooks::set_boot_clock({}, {});
    platform::faults::set_fault_hook({});
    EXPECT_EQ(error, "success") << err;
    EXPECT_NE(err.find(kRollbackLine), std::string::npos) << err;
    StateJournal j = journal();
    ASSERT_TRUE(j.state);
    EXPECT_EQ(j.state->active->buildId, "b100");
    EXPECT_EQ(j.state->lastGood->buildId, "b100");
    EXPECT_FALSE(j.state->pending);
    EXPECT_EQ(j.state->rolledBackBuild, (RolledBackBuild{"b120", b120.sha256}));
    (void)platform::remove_file(mark);
    fresh();
  }
  EXPECT_TRUE(supervision_lost);
  EXPECT_TRUE(deadline_passed);
}

TEST_F(RunFlowScenarioTest, RolledBackBuildIsNotDownloadedAgainWhileItIsStillOffered) {
  installed("b100");
  const UpdateArtifact crashing = client_package("1.2.0", "b120", after_window("exit 3\n"));
  offer_client(offering(crashing));
  const std::string skipped =
      "a build b120 falhou ao abrir e foi revertida; abrindo a versao 1.0.0 sem baixa-la de novo";
#ifndef _WIN32
  (void)shared::take_recorded_progress_updates();
#endif
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "success") << err;
    EXPECT_EQ(active()->buildId, "b100");
    EXPECT_EQ(journal().state->rolledBackBuild, (RolledBackBuild{"b120", crashing.sha256}));
#ifndef _WIN32
    // The player, who sees no standard error, sees the same words in the window.
    const auto updates = shared::take_recorded_progress_updates();
    const bool shown =
        std::find(updates.begin(), updates.end(), shared::RecordedProgressUpdate{"Tovrel", skipped}) != updates.end();
    EXPECT_EQ(shown, start > 1) << err;
#endif
    if (start > 1) {
      EXPECT_NE(err.find(skipped + "\n"), std::string::npos) << err;
      EXPECT_EQ(err.find(kRollbackLine), std::string::npos) << "b120 is not booted again: " << err;
    }
  }
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b120.zip")->size(), 1u);

  // Published again as another package: this one gets its chance, and is remembered in turn.
  const UpdateArtifact rebuilt = client_package("1.2.0", "b120", after_window("exit 4\n"));
  offer_client(offering(rebuilt));
  EXPECT_EQ(error_of(run()), "success");
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b120.zip")->size(), 2u);
  EXPECT_EQ(journal().state->rolledBackBuild, (RolledBackBuild{"b120", rebuilt.sha256}));

  // A repair gives every build a new chance.
  offer_client(offering(client_package("1.0.0", "b100", kConfirm)));
  EXPECT_EQ(error_of(run(true)), "success");
  EXPECT_FALSE(journal().state->rolledBackBuild);
}

TEST_F(RunFlowScenarioTest, LauncherKilledDuringANewBuildsFirstBootFailsItOnlyTheSecondTimeInARow) {
  scripts_per_build();
  script_of("b100", kConfirm);
  installed("b100");

  // Killed once, with its client: the next start installs b120 again and it runs.
  const UpdateArtifact b120 = client_package("1.2.0", "b120", kConfirm);
  offer_client(offering(b120));
  script_of("b120", parks());
  ASSERT_NO_FATAL_FAILURE(kill_launcher_once_parked());
  ASSERT_TRUE(journal().state->pending);
  script_of("b120", kConfirm);
  ::testing::internal::CaptureStderr();
  std::string error = error_of(run());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "success") << err;
  EXPECT_NE(err.find("ativacao anterior nao confirmou o boot; rollback para b100"), std::string::npos) << err;
  EXPECT_EQ(active()->buildId, "b120") << err;
  EXPECT_EQ(journal().state->lastGood->buildId, "b120");
  EXPECT_FALSE(journal().state->rolledBackBuild);
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b120.zip")->size(), 2u);

  // Killed twice in a row with the same package: it is remembered, and the build before it opens.
  const UpdateArtifact b130 = client_package("1.3.0", "b130", kConfirm);
  offer_client(offering(b130));
  script_of("b130", parks());
  for (int kill = 1; kill <= 2; ++kill) {
    SCOPED_TRACE(kill);
    ASSERT_NO_FATAL_FAILURE(kill_launcher_once_parked());
    EXPECT_FALSE(journal().state->rolledBackBuild) << "one start-up rollback is no failure";
  }
  ::testing::internal::CaptureStderr();
  error = error_of(run());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "success") << err;
  EXPECT_EQ(active()->buildId, "b120");
  EXPECT_EQ(journal().state->rolledBackBuild, (RolledBackBuild{"b130", b130.sha256}));
  EXPECT_NE(err.find("a build b130 falhou ao abrir e foi revertida; abrindo a versao 1.2.0 sem baixa-la de novo\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b130.zip")->size(), 2u);
}

TEST_F(RunFlowScenarioTest, OnlyBuildOfAFirstInstallThatCrashesIsDownloadedAndKeptOnce) {
  offer_client(offering(client_package("1.0.0", "b100", kCrash)));
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "[NRV-START-001] nova build falhou e nao existe versao anterior") << err;
    EXPECT_FALSE(active());
    const std::vector<std::string> entries = version_entries();
    EXPECT_LE(entries.size(), 1u) << ::testing::PrintToString(entries);
  }
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b100.zip")->size(), 1u);
}

TEST_F(RunFlowScenarioTest, KeptCopyOfAFailedFirstBuildBootsAgainOnlyWhileItHoldsWhatItsInstallWrote) {
  // The first boot fails for a reason outside the package; what happens to the copy afterwards
  // decides whether the next start may boot it again.
  struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> change;
    size_t downloads;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, 1},
      {"a file changed", [](const fs::path& copy) { write_bytes(copy / "script.txt", kCrash); }, 2},
      {"a file removed", [](const fs::path& copy) { ASSERT_TRUE(platform::remove_file(copy / "script.txt")); }, 2},
      {"a file added", [](const fs::path& copy) { write_bytes(copy / "extra.dll", "planted"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateArtifact b100 = client_package("1.0.0", "b100", kConfirm);
    offer_client(offering(b100));
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(dir_ / "outside.txt")));
    write_bytes(dir_ / "outside.txt", kCrash);
    EXPECT_EQ(error_of(run()), "[NRV-START-001] nova build falhou e nao existe versao anterior");
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", "script.txt"));
    ASSERT_TRUE(version_folder("b100"));
    c.change(app_root_ / "versions" / "b100");

    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "success") << err;
    EXPECT_EQ(active().value_or(InstalledBuild{}).buildId, "b100");
    EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b100.zip")->size(), c.downloads);
    EXPECT_EQ(version_entries(), std::vector<std::string>{"b100"});
    fresh();
  }
}

TEST_F(RunFlowScenarioTest, RepairAfterAFailedFirstBootLeavesOneCopy) {
  struct Case {
    const char* name;
    std::string script;
    bool confirmed;
  } cases[] = {
      {"fails again", kCrash, false},
      {"runs", kConfirm, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer_client(offering(client_package("1.0.0", "b100", kCrash)));
    EXPECT_EQ(error_of(run()), "[NRV-START-001] nova build falhou e nao existe versao anterior");
    reset_world();
    offer_client(offering(client_package("1.0.0", "b100", c.script)));
    EXPECT_EQ(error_of(run(true)) == "success", c.confirmed);
    EXPECT_EQ(active().has_value(), c.confirmed);
    const std::vector<std::string> entries = version_entries();
    EXPECT_EQ(entries.size(), 1u) << ::testing::PrintToString(entries);
    fresh();
  }
}

TEST_F(RunFlowScenarioTest, PlayerWhoClosesANewBuildAfterItsWindowKeepsItPendingWhateverItsLogHolds) {
  // The same close after the window; the client also wrote a line the log reader refuses as a whole.
  struct Case {
    const char* name;
    std::string extra;
  } cases[] = {
      {"a plain log", ""},
      {"a line that is not UTF-8", "stage {\"note\":\"caf\xE9\"}\n"},
      {"a log over its cap", "stage {\"note\":\"" + std::string(70000, 'x') + "\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed("b100");
    offer_client(offering(client_package("1.2.0", "b120", after_window(c.extra + "exit 0\n"))));
    EXPECT_EQ(error_of(run()), std::string(kIncompleteBoot));
    StateJournal j = journal();
    ASSERT_TRUE(j.state);
    EXPECT_EQ(j.state->pending ? j.state->pending->candidate.buildId : "no pending activation", "b120");
    EXPECT_EQ(j.state->active->buildId, "b120");
    EXPECT_FALSE(j.state->rolledBackBuild);
    EXPECT_FALSE(j.state->lastRollback);
    fresh();
  }
}

TEST_F(RunFlowScenarioTest, OfflineRollbackNeverStartsTheBuildTheSignedDecisionBlocked) {
  scripts_per_build();
  script_of("b100", marks_and_confirms());
  installed("b100");
  (void)platform::remove_file(dir_ / "started-b100");
  // The decision blocks b100 and requires b120, whose first boot is deferred.
  script_of("b120", defer());
  offer_client({client_package("1.2.0", "b120", kConfirm), std::nullopt, false});
  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(journal().state->pending);
  ASSERT_NO_FATAL_FAILURE(release_deferred_client());

  // Offline, that decision still vouches for b120, which crashes now; b100 goes back into the state
  // but is not started.
  ASSERT_NO_FATAL_FAILURE(offline());
  script_of("b120", after_window("exit 3\n"));
  ::testing::internal::CaptureStderr();
  const std::string error = error_of(run());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error,
            "[NRV-START-001] nova build falhou; a ultima boa foi preservada, mas esta bloqueada e nao sera executada")
      << err;
  EXPECT_FALSE(started("b100")) << err;
  EXPECT_EQ(err.find(kRollbackLine), std::string::npos) << err;
  EXPECT_EQ(active()->buildId, "b100");
  EXPECT_FALSE(journal().state->pending);
}

TEST_F(RunFlowScenarioTest, OfflineStartsAfterAnOfflineRollbackStartTheBuildItPutBack) {
  scripts_per_build();
  script_of("b100", marks_and_confirms());
  installed("b100");
  // b120's first boots are deferred at two online starts; the second caches b120's own decision.
  const UpdateArtifact b120 = client_package("1.2.0", "b120", kConfirm);
  script_of("b120", defer());
  for (const Offer& offer : {offering(b120), Offer{}}) {
    offer_client(offer);
    auto r = run();
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(journal().state->pending);
    ASSERT_NO_FATAL_FAILURE(release_deferred_client());
    ASSERT_NO_FATAL_FAILURE(reset_world());
  }

  // Offline from now on: b120 crashes, its rollback starts b100, and so do the next starts.
  ASSERT_NO_FATAL_FAILURE(offline());
  script_of("b120", after_window("exit 3\n"));
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    (void)platform::remove_file(dir_ / "started-b100");
    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "success") << err;
    EXPECT_TRUE(started("b100")) << err;
    EXPECT_EQ(err.find(kRollbackLine) != std::string::npos, start == 1) << err;
    StateJournal j = journal();
    ASSERT_TRUE(j.state);
    EXPECT_EQ(j.state->active->buildId, "b100");
    EXPECT_EQ(j.state->lastGood->buildId, "b100");
    EXPECT_FALSE(j.state->pending);
  }
  EXPECT_TRUE(world_->requests_for(config::kCdnHost, "/client/b120.zip")->empty()) << "nothing downloaded offline";
}

TEST_F(RunFlowScenarioTest, FolderAtTheOlderJournalSlotStopsNoStart) {
  scripts_per_build();
  script_of("b100", marks_and_confirms());
  installed("b100");
  const StateJournal before = journal();
  ASSERT_TRUE(before.state);
  // Another program left a folder, with a file in it, where the older record lay.
  const fs::path older = journal_slot_path(launcher_root_, before.newest_slot == 'a' ? 'b' : 'a');
  ASSERT_TRUE(platform::remove_tree(older));
  ASSERT_TRUE(platform::create_directories(older));
  write_bytes(older / "planted", "planted");

  const UpdateArtifact b100 = client_package("1.0.0", "b100", kConfirm);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    (void)platform::remove_file(dir_ / "started-b100");
    offer_client(offering(b100));
    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "success") << err;
    EXPECT_TRUE(started("b100")) << err;
    // The newer record carried on, and the save after it took the older slot back as a file.
    StateJournal j = journal();
    ASSERT_TRUE(j.state);
    EXPECT_EQ(j.state->installationId, before.state->installationId);
    EXPECT_EQ(j.state->active, before.state->active);
    EXPECT_GT(j.generation, before.generation);
    auto slot = platform::symlink_status(older);
    EXPECT_TRUE(slot && slot->is_regular_file());
    ASSERT_NO_FATAL_FAILURE(reset_world());
  }
}

TEST_F(RunFlowScenarioTest, OfflineStartUsesOnlyAVerifiedCachedDecision) {
  // With a cache that verifies: the active build boots and nothing is written before the launch
  // (the renewal after the boot cannot reach the control plane either).
  installed("b100");
  client_plane_down();
  const StateJournal before = journal();
  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(journal().generation, before.generation);
  EXPECT_EQ(journal().state, before.state);

  // A cache bound to another installation is refused with both failures in one message.
  LauncherState other = *before.state;
  other.installationId = "install_someoneelse000001";
  StateJournal j = journal();
  ASSERT_TRUE(persist_state(j, other));
  std::string refused = error_of(run());
  EXPECT_NE(refused.find("control plane indisponivel (control plane recusou a consulta"), std::string::npos)
      << refused;
  EXPECT_TRUE(refused.ends_with("cache recusado (resposta de release pertence a outra instalacao ou build)"))
      << refused;

  // Without any cache: the online error's outermost message only.
  other.cachedDecision.reset();
  ASSERT_TRUE(persist_state(j, other));
  EXPECT_EQ(error_of(run()),
            "control plane indisponivel e ainda nao existe autorizacao offline assinada: control plane recusou a "
            "consulta");
}

TEST_F(RunFlowScenarioTest, UpdateConfirmedAfterItsRunStartsOfflineOnTheDecisionThatOfferedIt) {
  installed("b100");
  ASSERT_NO_FATAL_FAILURE(run_offering(client_package("1.1.0", "b110", defer_then_confirm())));
  ASSERT_TRUE(journal().state->pending);
  // The client confirms its boot after the launcher has ended.
  write_bytes(dir_ / "go", "");
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !read_bytes(dir_ / "released").ends_with("\n") && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(read_bytes(dir_ / "released").ends_with("\n")) << "the client did not confirm";

  // From now on the control plane cannot be reached, and b110 confirms each boot at once.
  ASSERT_NO_FATAL_FAILURE(reset_world());
  client_plane_down();
  ASSERT_TRUE(world_->script_matching(config::kApiHost, kEvaluatePath, {{"component", "launcher"}},
                                      json::array({{{"status", 503}}})));
  write_bytes(dir_ / "script.txt", kConfirm);
  ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(dir_ / "script.txt")));
  const InstalledBuild b110{"1.1.0", "b110", "versions/b110", "Quillet.exe"};
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "success") << err;
    StateJournal j = journal();
    ASSERT_TRUE(j.state);
    EXPECT_EQ(j.state->active, b110);
    EXPECT_EQ(j.state->lastGood, b110);
    EXPECT_FALSE(j.state->pending);
  }
  EXPECT_TRUE(world_->requests_for(config::kCdnHost, "/client/b110.zip")->empty()) << "nothing downloaded offline";
}

TEST_F(RunFlowScenarioTest, OfflineFirstRunWritesNoState) {
  client_plane_down();
  std::string error = error_of(run());
  EXPECT_TRUE(error.starts_with("control plane recusou a consulta")) << error;
  EXPECT_FALSE(fs::exists(journal_slot_path(launcher_root_, 'a')));
  EXPECT_FALSE(fs::exists(journal_slot_path(launcher_root_, 'b')));
}

TEST_F(RunFlowScenarioTest, OfferedArtifactsAgainstABlockedOrAllowedBuild) {
  struct Case {
    const char* name;
    bool allowed;
    std::optional<std::string> update;  // "missing:<id>" is not served
    std::optional<std::string> fallback;
    std::string error_start;
    std::string active_after;
  } cases[] = {
      {"blocked, fallback is the active build", false, std::nullopt, "b100", kBlockedNoSubstitute, "b100"},
      {"blocked, nothing offered", false, std::nullopt, std::nullopt, kBlockedNoSubstitute, "b100"},
      {"blocked, the update cannot be installed", false, "missing:b110", std::nullopt,
       "nenhum artefato obrigatorio pode ser instalado: b110: ", "b100"},
      {"allowed, the update cannot be installed", true, "missing:b110", std::nullopt, "success", "b100"},
      {"blocked, update fails, fallback installs", false, "missing:b199", "b110", "success", "b110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installed("b100");
    auto artifact = [&](const std::string& id) {
      if (id.starts_with("missing:")) return missing_package("1.9.9", id.substr(8));
      if (id == "b100") return client_package("1.0.0", "b100", kConfirm);
      return client_package("1.1.0", id, kConfirm);
    };
    Offer offer;
    offer.allowed = c.allowed;
    if (c.update) offer.update = artifact(*c.update);
    if (c.fallback) offer.fallback = artifact(*c.fallback);
    offer_client(offer);
    ::testing::internal::CaptureStderr();
    std::string error = error_of(run());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(error.starts_with(c.error_start)) << error << "\n" << err;
    EXPECT_EQ(active()->buildId, c.active_after);
    if (c.allowed && c.update) {
      EXPECT_NE(err.find("atualizacao adiada sem bloquear a versao permitida: b110: "), std::string::npos) << err;
    }
    if (c.fallback && c.active_after == "b110") {
      EXPECT_EQ(err.find("b199"), std::string::npos) << "the first failure is shown nowhere: " << err;
    }
    fresh();
  }
}

TEST_F(RunFlowScenarioTest, DeferredOrCancelledBootSkipsTheLateSelfUpdateAndTheRenewal) {
  struct Case {
    std::string script;
    bool pending_after;
    size_t client_asks, launcher_asks;
  } cases[] = {
      {kConfirm, false, 2, 2},
      {defer(), true, 1, 1},
      {kCancel, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    installed("b100");
    ASSERT_NO_FATAL_FAILURE(run_offering(client_package("1.1.0", "b110", c.script)));
    EXPECT_EQ(evaluations("client").size(), c.client_asks);
    EXPECT_EQ(evaluations("launcher").size(), c.launcher_asks);
    EXPECT_EQ(journal().state->pending.has_value(), c.pending_after);
    fresh();
  }
}

// The file with the digits of its time replaced by "T".
std::string repair_result_without_time(std::string text) {
  const std::string key = R"("recordedAtUnixMs":)";
  const size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const size_t digits = at + key.size();
  size_t end = digits;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == digits) return text;
  return text.replace(digits, end - digits, "T");
}

TEST_F(RunFlowScenarioTest, RepairRecordsItsOutcome) {
  const std::string launcher_id = config::kLauncherBuildIdentity;
  struct Case {
    const char* name;
    std::optional<std::string> script;  // nothing: no update offered; "down": no control plane
    std::string error;
    std::string file;
    size_t client_asks;
  } cases[] = {
      {"confirmed", kConfirm, "success",
       R"({"activeVersion":"1.1.0","failureCheckpoint":null,"failureReason":null,"launcherBuildId":")" + launcher_id +
           R"(","recordedAtUnixMs":T,"schemaVersion":1,"status":"confirmed"})",
       2},
      {"deferred", defer(), "success",
       R"({"activeVersion":"1.1.0","failureCheckpoint":null,"failureReason":null,"launcherBuildId":")" + launcher_id +
           R"(","recordedAtUnixMs":T,"schemaVersion":1,"status":"deferred"})",
       1},
      {"no initial version", std::nullopt,
       "NRV-UPD-004: reparo da instalacao nao concluido: o canal ainda nao publicou uma versao inicial do Tovrel",
       R"({"activeVersion":"1.0.0","failureCheckpoint":"release-policy","failureReason":"release-unavailable",)"
       R"("launcherBuildId":")" + launcher_id + R"(","recordedAtUnixMs":T,"schemaVersion":1,"status":"failed"})",
       1},
      // A graphics code is no repair failure the rules name: both failure keys stay null.
      {"stopped before a graphics measurement", kStopsEarly,
       "NRV-UPD-004: reparo da instalacao nao concluido: reparo etapa confirmar cliente: [NRV-GFX-002] a abertura "
       "foi interrompida antes de uma medicao grafica conclusiva; nenhum recurso ou motor foi reprovado",
       R"({"activeVersion":"1.1.0","failureCheckpoint":null,"failureReason":null,"launcherBuildId":")" + launcher_id +
           R"(","recordedAtUnixMs":T,"schemaVersion":1,"status":"failed"})",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installed("b100");
    const auto cached = journal().state->cachedDecision;
    write_bytes(launcher_root_ / "graphics-setup.json", "{}");
    if (c.script)
      offer_client(offering(client_package("1.1.0", "b110", *c.script)));
    else
      offer_client({});
    EXPECT_EQ(error_of(run(true)), c.error);
    EXPECT_EQ(repair_result_without_time(read_bytes(launcher_root_ / "repair-result.json")), c.file);
    auto asked = evaluations("client");
    ASSERT_EQ(asked.size(), c.client_asks);
    EXPECT_EQ(asked[0]["buildId"], "none-bootstrap");
    if (c.script) {
      EXPECT_FALSE(fs::exists(launcher_root_ / "graphics-setup.json"));  // the calibration was wiped
      EXPECT_EQ(active()->buildId, "b110");  // an incomplete boot leaves the activation pending
    }
    if (c.client_asks == 1) {
      EXPECT_EQ(journal().state->cachedDecision, cached);  // the repair keeps the cache
    }
    fresh();
  }
}

TEST_F(RunFlowScenarioTest, RepairWithoutControlPlaneFailsAtTheOnlineStep) {
  installed("b100");
  client_plane_down();
  std::string error = error_of(run(true));
  EXPECT_TRUE(error.starts_with("NRV-UPD-004: reparo da instalacao nao concluido: reparo etapa consulta online: "
                                "control plane recusou a consulta"))
      << error;
  json result = json::parse(read_bytes(launcher_root_ / "repair-result.json"));
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["activeVersion"], "1.0.0");
  EXPECT_EQ(active()->buildId, "b100");
}

TEST_F(RunFlowScenarioTest, DamagedActiveBuildIsInstalledAgainInTheStartThatFindsIt) {
  // What a security program or a cleaner may do to the folder of a build that ran.
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> damage;
  } cases[] = {
      {"its folder removed", [](const fs::path& folder) { ASSERT_TRUE(platform::remove_tree(folder)); }},
      {"its entry point removed",
       [](const fs::path& folder) { ASSERT_TRUE(platform::remove_file(folder / "Quillet.exe")); }},
      {"a file changed so that it crashes", [](const fs::path& folder) { write_bytes(folder / "script.txt", kCrash); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer_client(offering(client_package("1.0.0", "b100", kConfirm)));
    ASSERT_EQ(error_of(run()), "success");
    c.damage(app_root_ / "versions" / "b100");

    ::testing::internal::CaptureStderr();
    const std::string error = error_of(run());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "success") << err;
    EXPECT_NE(err.find("os arquivos da versao 1.0.0 estao danificados ("), std::string::npos) << err;
    EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b100.zip")->size(), 2u);
    StateJournal j = journal();
    ASSERT_TRUE(j.state && j.state->active);
    EXPECT_EQ(j.state->active->buildId, "b100");
    EXPECT_FALSE(j.state->pending);
    const std::vector<std::string> entries = version_entries();
    EXPECT_EQ(entries, std::vector<std::string>{fs::path(j.state->active->relativeDir).filename().string()});
    EXPECT_NE(read_bytes(launcher_root_ / "repair-result.json").find(R"("status":"confirmed")"), std::string::npos);

    // Healed for good: the next start boots it without another download.
    EXPECT_EQ(error_of(run()), "success");
    EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b100.zip")->size(), 2u);
    fresh();
  }
}

TEST_F(RunFlowScenarioTest, IntactBuildThatFailsForAnOutsideReasonIsNeverFetchedAgain) {
  installed("b100");
  offer_client(offering(client_package("1.0.0", "b100", kConfirm)));
  ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(dir_ / "outside.txt")));
  write_bytes(dir_ / "outside.txt", kCrash);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_EQ(error_of(run()), std::string(kIncompleteBoot));
  }
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b100.zip")->size(), 0u);
  EXPECT_FALSE(fs::exists(launcher_root_ / "repair-result.json"));
  EXPECT_EQ(version_entries(), std::vector<std::string>{"b100"});
}

TEST_F(RunFlowScenarioTest, BuildFolderRemovedWhileOfflineIsInstalledAgainByTheFirstStartOnline) {
  installed("b100");
  ASSERT_TRUE(platform::remove_tree(app_root_ / "versions" / "b100"));
  offline();
  const std::string error = error_of(run());
  EXPECT_TRUE(error.starts_with("NRV-UPD-004: reparo da instalacao nao concluido: reparo etapa consulta online: "))
      << error;
  EXPECT_EQ(active(), (InstalledBuild{"1.0.0", "b100", "versions/b100", "Quillet.exe"}));

  reset_world();
  offer_client(offering(client_package("1.0.0", "b100", kConfirm)));
  EXPECT_EQ(error_of(run()), "success");
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b100.zip")->size(), 1u);
  EXPECT_EQ(active(), (InstalledBuild{"1.0.0", "b100", "versions/b100", "Quillet.exe"}));
  EXPECT_EQ(version_entries(), std::vector<std::string>{"b100"});
}

TEST_F(RunFlowScenarioTest, DamagedBuildIsNeverRepairedWithAPackageThatFailedHere) {
  installed("b100");
  const UpdateArtifact crashing = client_package("1.2.0", "b120", after_window("exit 3\n"));
  offer_client(offering(crashing));
  ASSERT_EQ(error_of(run()), "success");
  ASSERT_EQ(journal().state->rolledBackBuild, (RolledBackBuild{"b120", crashing.sha256}));
  ASSERT_TRUE(platform::remove_tree(app_root_ / "versions" / "b100"));

  // The channel still offers only the build that failed here.
  EXPECT_EQ(error_of(run()),
            "NRV-UPD-004: reparo da instalacao nao concluido: reparo etapa instalar pacote: a build b120 falhou ao "
            "abrir neste computador e foi revertida; ela nao sera baixada de novo enquanto for a oferecida");
  EXPECT_EQ(world_->requests_for(config::kCdnHost, "/client/b120.zip")->size(), 1u);
  EXPECT_EQ(active()->buildId, "b100");
  EXPECT_EQ(journal().state->rolledBackBuild, (RolledBackBuild{"b120", crashing.sha256}));

  // The next build it publishes is installed and runs.
  offer_client(offering(client_package("1.3.0", "b130", kConfirm)));
  EXPECT_EQ(error_of(run()), "success");
  EXPECT_EQ(active()->buildId, "b130");
  EXPECT_EQ(version_entries(), std::vector<std::string>{"b130"});
}

class RunFlowSelfUpdateTest : public RunFlowScenarioTest {
 protected:
  // A launcher package on the CDN holding the fake launcher whose self-check names
  // `selfcheck_build`.
  UpdateArtifact launcher_package(const std::string& build, const std::string& selfcheck_build) {
    auto program = testing_support::patch_fake_launcher(
        read_bytes(platform::path_from_utf8(release_world::host_path(NORVA_FAKE_LAUNCHER_EXE))),
        {"norva-ambervoltic-launcher-selfcheck-ok " + selfcheck_build + "\n"});
    EXPECT_TRUE(program);
    program_ = program.value_or("");
    const std::string zip = testing_support::stored_zip(
        {{"norva-package.json",
          testing_support::package_manifest_json("launcher", "0.2.0", build, "Tovrel Launcher.exe")},
         {"Tovrel Launcher.exe", program_}});
    return serve_file("/launcher/" + build + ".zip", zip, "0.2.0", build);
  }
  std::string program_;
};

TEST_F(RunFlowSelfUpdateTest, ReplacedLauncherIsStartedOnceAndThisRunEnds) {
  const std::string build = "windows-x86_64-ambervoltic-beta-launcher-0.2.0-bbbbbbbbbbbb";
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair);
    installed("b100");
    write_bytes(executable_, "the running launcher");
    relaunches_.clear();
    offer_launcher(launcher_package(build, build));
    offer_client(offering(client_package("1.1.0", "b110", kConfirm)));
    const StateJournal before = journal();
    ::testing::internal::CaptureStderr();
    auto r = run(repair);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_NE(err.find("launcher atualizado para " + build + "; retomando esta mesma abertura\n"), std::string::npos)
        << err;
    ASSERT_EQ(relaunches_.size(), 1u);
    EXPECT_EQ(relaunches_[0].first, executable_);
    EXPECT_EQ(relaunches_[0].second, repair ? std::vector<std::string>{"--repair"} : std::vector<std::string>{});
    EXPECT_EQ(read_bytes(executable_), program_);
    // Nothing else ran in this process: no client decision, no journal write.
    EXPECT_TRUE(evaluations("client").empty());
    EXPECT_EQ(journal().generation, before.generation);
    EXPECT_FALSE(fs::exists(launcher_root_ / "repair-result.json"));
    fresh();
  }
}

TEST_F(RunFlowSelfUpdateTest, CandidateOfAnotherIdentityIsRefusedAndTheRunGoesOn) {
  installed("b100");
  const std::string build = "windows-x86_64-ambervoltic-beta-launcher-0.2.0-bbbbbbbbbbbb";
  offer_launcher(launcher_package(build, "windows-x86_64-ambervoltic-beta-launcher-0.2.0-cccccccccccc"));
  offer_client(offering(client_package("1.0.0", "b100", kConfirm)));
  ::testing::internal::CaptureStderr();
  auto r = run();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_NE(err.find("preparo antecipado do launcher adiado: "), std::string::npos) << err;
  EXPECT_TRUE(relaunches_.empty());
  EXPECT_EQ(read_bytes(executable_), "the running launcher");
  EXPECT_FALSE(evaluations("client").empty());
  auto context = diagnostics::startup_context_snapshot();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->launcherMaintenance, "deferred");
}

// The graphics preparation of a package with the calibration contract, through the whole run:
// the fake client boots and is the calibration worker, the run's windows are recorded headless
// and its "boot" events are spooled.
// Runs that spool their diagnostics events, as the launcher program does.
class RunFlowEventsTest : public RunFlowScenarioTest {
 protected:
  void SetUp() override {
    RunFlowScenarioTest::SetUp();
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::start_diagnostics(state_.installationId, "launcher-build", "launcher", dir_ / "diagnostics",
                                   std::nullopt);
  }
  void TearDown() override {
    RunFlowScenarioTest::TearDown();
    diagnostics::test_hooks::reset_diagnostics();
  }

  // The data of the spooled "boot" events of `build`.
  std::vector<json> spooled_boot_data(const std::string& build) {
    std::vector<json> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(diagnostics::launcher_spool_directory(dir_ / "diagnostics"), ec)) {
      json event = json::parse(read_bytes(entry.path()), nullptr, false);
      if (!event.is_discarded() && event.value("kind", "") == "boot" && event.value("buildId", "") == build)
        out.push_back(event["data"]);
    }
    return out;
  }
};

TEST_F(RunFlowEventsTest, PanicOfANewBuildNamesItsSiteInTheBootEvent) {
  installed("b100");
  offer_client(offering(client_package("1.2.0", "b120", "panic r 31 12 5\nexit 101\n")));
  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(active()->buildId, "b100");
  // Every attempt of the new build panicked; each event names the site.
  std::set<std::string> reasons;
  for (const json& data : spooled_boot_data("b120")) {
    if (!data.contains("failure")) continue;
    EXPECT_EQ(data["failure"]["exitCode"], 101) << data;
    reasons.insert(data["failure"].value("reason", ""));
  }
  EXPECT_EQ(reasons, std::set<std::string>{"panic-observed-v1-r-000000000000001f-12-5"});
  EXPECT_FALSE(fs::exists(launcher_root_ / "diagnostics" / "panic.json")) << "taken";
}

class RunFlowGraphicsTest : public RunFlowEventsTest {
 protected:
  void SetUp() override {
    RunFlowEventsTest::SetUp();
#ifndef _WIN32
    (void)shared::take_recorded_progress_updates();
#endif
  }

  // A client package with the calibration contract; its boot dumps its variables, then `script`.
  // A worker start finds no rule and ends without a report.
  UpdateArtifact graphics_package(const std::string& build, const std::string& script) {
    const std::string zip = testing_support::stored_zip(
        {{"norva-package.json", testing_support::package_manifest_json("client", "1.0.0", build, "Quillet.exe")},
         {"Quillet.exe", read_bytes(platform::path_from_utf8(release_world::host_path(NORVA_FAKE_CLIENT_EXE)))},
         {"norva-graphics-calibration-v11", "norva-graphics-calibration-v11\n"},
         {"script.txt", "dump " + platform::path_to_utf8(dir_ / "dump.txt") + "\n" + script}});
    return serve_file("/client/" + build + ".zip", zip, "1.0.0", build);
  }

  // The measured selection of the selection tests, for b100.
  static GraphicsSetupMarker measured_marker() {
    GraphicsSetupMarker m = test::selection_marker();
    m.selectedBuildId = "b100";
    m.selectionAudit->buildId = "b100";
    return m;
  }
  void store(const GraphicsSetupMarker& m) { test::store_marker(launcher_root_, m); }
  // Later boots and workers read this script; a package's own is only for the first run.
  void script(const std::string& text) {
    write_bytes(dir_ / "script.txt", "dump " + platform::path_to_utf8(dir_ / "dump.txt") + "\n" + text);
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(dir_ / "script.txt")));
  }
  // b100 installed and calibrated by a first run, with its records and windows taken.
  void installed_with_calibration() {
    ASSERT_NO_FATAL_FAILURE(run_offering(graphics_package("b100", kConfirm)));
    (void)spooled_selection_reasons();
    (void)preparation_window();
    script(kConfirm);
    ASSERT_NO_FATAL_FAILURE(reset_world());
    offer_client(offering(graphics_package("b100", kConfirm)));
  }
  // The calibration forgotten, so the next run calibrates again, now with the native engine
  // installed by the run before.
  void forget_calibration() {
#ifndef _WIN32
    // The runtime copy keeps no permission bits here; the engine's program must start as a worker.
    fs::permissions(app_root_ / "runtime" / "native-d3d11" / "Tovrel-Native-D3D11.exe", fs::perms::owner_all);
#endif
    ASSERT_TRUE(remove_record_files(launcher_root_ / "graphics-setup.json"));
  }
  // A package whose workers measure: the native Direct3D 11 engine beside the client, and every
  // worker answers from the prepared folder by the name of its report.
  UpdateArtifact measuring_package(const std::string& build) {
    const std::string client = read_bytes(platform::path_from_utf8(release_world::host_path(NORVA_FAKE_CLIENT_EXE)));
    const std::string zip = testing_support::stored_zip(
        {{"norva-package.json", testing_support::package_manifest_json("client", "1.0.0", build, "Quillet.exe")},
         {"Quillet.exe", client},
         {"norva-graphics-calibration-v11", "norva-graphics-calibration-v11\n"},
         {"norva-native-d3d11-v1", "norva-native-d3d11-v1\n"},
         {"native-d3d11/Tovrel-Native-D3D11.exe", client}});
    script(kConfirm + "when * * * * * do copy-from " + platform::path_to_utf8(dir_ / "prepared") + " | exit 0\n");
    return serve_file("/client/" + build + ".zip", zip, "1.0.0", build);
  }
  // The next run against a world reset from the run before, offering the measuring package of
  // `build` (served only after the reset).
  void next_measuring_run(const std::string& build) {
    ASSERT_NO_FATAL_FAILURE(reset_world());
    run_offering(measuring_package(build));
  }
  // The adapter each of the two backends discovers, measured fast at every sample count.
  void adapters(const std::vector<std::pair<GraphicsBackend, std::string>>& found) {
    (void)platform::remove_tree(dir_ / "prepared");
    ASSERT_TRUE(platform::create_directories(dir_ / "prepared"));
    for (const auto& [backend, selector] : found) {
      GraphicsAdapterCandidate c;
      c.selector = selector;
      c.label = "GPU";
      c.details = "vendor 10de";
      c.kind = "discrete";
      c.hardwareAdapter = true;
      if (auto device = devices_.find(selector); device != devices_.end())
        c.deviceBinding = DeviceBinding{device->second, driver_, "hardware of " + device->second};
      GraphicsAdapterDiscoveryReport report{2, 11, std::string(backend_name(backend)), true, std::nullopt, {c}};
      write_bytes(dir_ / "prepared" / discovery_report_path(launcher_root_, backend).filename(),
                  norva::json::to_json_checked(report).value());
      for (uint32_t samples : {1u, 2u, 4u}) {
        test::Report r = test::fast(test::report(std::string(backend_name(backend)), selector));
        r.adapterKind = "discrete";
        r.sampleCount = samples;
        write_bytes(dir_ / "prepared" / calibration_report_path(launcher_root_, backend, selector, samples).filename(),
                    calibration_report_to_json(r));
      }
    }
  }
  std::map<std::string, std::string> devices_;  // the device behind an adapter selector
  std::string driver_ = "31.0.1";               // the driver version every device reports

  static std::vector<std::string> software_dx12() {
    return {"NORVA_GRAPHICS_BOOT_AA_SAMPLES=1", "NORVA_GRAPHICS_BOOT_BACKEND=dx12", "NORVA_GRAPHICS_BOOT_SOFTWARE=1",
            "QUILLET_WGPU_BACKEND=dx12"};
  }
  static std::vector<std::string> hardware(const std::string& backend, const std::string& selector, int samples) {
    return {"NORVA_GRAPHICS_ADAPTER_KIND=discrete", "NORVA_GRAPHICS_ADAPTER_SELECTOR=" + selector,
            "NORVA_GRAPHICS_BOOT_AA_SAMPLES=" + std::to_string(samples), "NORVA_GRAPHICS_BOOT_BACKEND=" + backend,
            "NORVA_GRAPHICS_BOOT_SOFTWARE=0", "QUILLET_WGPU_BACKEND=" + backend};
  }
  std::optional<GraphicsSetupMarker> marker() { return load_setup_marker(launcher_root_); }

  // The dump's lines of the variables that name the backend and adapter.
  std::vector<std::string> backend_variables() {
    std::istringstream in(read_bytes(dir_ / "dump.txt"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const std::string name = line.substr(0, line.find('='));
      if (name == "NORVA_GRAPHICS_BOOT_BACKEND" || name == "QUILLET_WGPU_BACKEND" ||
          name.starts_with("NORVA_GRAPHICS_ADAPTER_") || name == "NORVA_GRAPHICS_BOOT_SOFTWARE" ||
          name == "NORVA_GRAPHICS_BOOT_AA_SAMPLES")
        out.push_back(line);
    }
    return out;
  }

  // The selection reasons of the spooled "boot" events, oldest first, without repeats.
  std::vector<std::string> spooled_selection_reasons() {
    std::vector<std::pair<uint64_t, std::string>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(diagnostics::launcher_spool_directory(dir_ / "diagnostics"), ec)) {
      json event = json::parse(read_bytes(entry.path()), nullptr, false);
      if (event.is_discarded() || event.value("kind", "") != "boot") continue;
      const json& startup = event["data"]["startup"];
      if (startup.is_object())
        found.emplace_back(event.value("occurredAtMs", uint64_t{0}), startup.value("selectionReason", ""));
    }
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [at, reason] : found)
      if (out.empty() || out.back() != reason) out.push_back(reason);
    (void)platform::remove_tree(dir_ / "diagnostics");
    return out;
  }

  // The window the preparation opened, from the headless record: its first status, closability
  // and what it showed next ("none" when the graphics preparation opened none).
  std::string preparation_window() {
#ifndef _WIN32
    const CalibrationTexts& texts = calibration_texts(shared::resolve_language());
    const std::string prepare(texts[CalibrationText::prepare]), resume(texts[CalibrationText::resume]),
        validate(texts[CalibrationText::validate]);
    auto updates = shared::take_recorded_progress_updates();
    auto first = std::find_if(updates.begin(), updates.end(), [&](const shared::RecordedProgressUpdate& u) {
      return u.status == prepare || u.status == resume;
    });
    if (first == updates.end()) return "none";
    EXPECT_EQ(first->title, "Tovrel");
    const shared::RecordedProgressUpdate* next = first + 1 != updates.end() ? &*(first + 1) : nullptr;
    if (first->status == prepare) return first->closable ? "calibration" : "calibration, not closable";
    if (!first->closable)
      return next && next->status == validate && next->percent == 96 && !next->closable ? "validating" : "?";
    if (next && next->status == validate && next->percent == -1) return "refresh";
    return "resume";
#else
    return "not recorded";
#endif
  }

  void expect_window(const std::string& kind) {
#ifndef _WIN32
    EXPECT_EQ(preparation_window(), kind);
#else
    (void)kind;
#endif
  }

  // A launcher run in a process of its own, killed while its client boots: the client parks once
  // the launcher has recorded the profile it boots, and ends with the launcher.
  void kill_launcher_during_its_boot() {
    script(parks());
    kill_launcher_once_parked([this] {
      auto m = marker();
      return m && m->pendingApplicationProfile;
    });
  }
};

TEST_F(RunFlowGraphicsTest, FirstRunCalibratesThenTheSettledProfileBootsWithoutAWindow) {
  // Calibration: no marker yet. The workers report nothing, so the calibration ends on the
  // software renderer.
  ASSERT_NO_FATAL_FAILURE(run_offering(graphics_package("b100", kConfirm)));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"calibration"});
  expect_window("calibration");
  EXPECT_EQ(backend_variables(), software_dx12());

  // Settled: a confirmed measured selection boots with no window.
  store(measured_marker());
  ASSERT_NO_FATAL_FAILURE(run_offering(graphics_package("b100", kConfirm)));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"saved-profile"});
  expect_window("none");
  EXPECT_EQ(backend_variables(), hardware("dx12", "gpu-a", 2));
}

TEST_F(RunFlowGraphicsTest, LegacyPackageBootsWithoutAProfile) {
  ASSERT_NO_FATAL_FAILURE(run_offering(
      client_package("1.0.0", "b100", "dump " + platform::path_to_utf8(dir_ / "dump.txt") + "\n" + kConfirm)));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"legacy-default"});
  expect_window("none");
  EXPECT_EQ(backend_variables(),
            (std::vector<std::string>{"NORVA_GRAPHICS_BOOT_AA_SAMPLES=1", "NORVA_GRAPHICS_BOOT_BACKEND=dx12",
                                      "NORVA_GRAPHICS_BOOT_SOFTWARE=0", "QUILLET_WGPU_BACKEND=dx12"}));
}

TEST_F(RunFlowGraphicsTest, PlayerRequestsAndRuntimeReviewBootWithAValidatingWindow) {
  installed_with_calibration();
  struct Case {
    const char* name;
    std::string file, content;
    std::string reason;
    std::vector<std::string> variables;
  } cases[] = {
      // The review first: the request leaves the player's engine, which outranks any review.
      {"runtime review", "graphics-runtime-review.json",
       R"({"schemaVersion":1,"requestedByBuild":"b100","selectedBackend":"dx12","selectedAdapterSelector":"gpu-a",)"
       R"("requestedAtUnixMs":1700000000000,"state":"pending"})",
       "recovery", hardware("dx12", "gpu-b", 1)},
      {"renderer request", "graphics-renderer-request.json",
       R"({"schemaVersion":1,"requestedByBuild":"b100","requestedAtUnixMs":1700000000000,"selectionMode":"manual",)"
       R"("engineNumber":4})",
       "manual-selection", hardware("vulkan", "gpu-c", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(measured_marker());
    write_bytes(launcher_root_ / c.file, c.content);
    auto r = run();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{c.reason});
    expect_window("validating");
    EXPECT_EQ(backend_variables(), c.variables);
  }
}

TEST_F(RunFlowGraphicsTest, LauncherKilledDuringABootBootsAnotherProfileNext) {
  installed_with_calibration();
  store(measured_marker());
  ASSERT_NO_FATAL_FAILURE(kill_launcher_during_its_boot());
  EXPECT_EQ(backend_variables(), hardware("dx12", "gpu-a", 2));
  auto at_kill = marker();
  ASSERT_TRUE(at_kill);
  EXPECT_EQ(at_kill->pendingApplicationProfile, std::optional<std::string>("dx12@gpu-a"));

  script(kConfirm);
  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"recovery"});
  expect_window("validating");
  EXPECT_EQ(backend_variables(), hardware("dx12", "gpu-b", 1));
  auto after = marker();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->interruptedApplicationProfiles, std::vector<std::string>{"dx12@gpu-a"});
  EXPECT_TRUE(after->applicationConfirmed);
  EXPECT_EQ(after->selectedAdapterSelector, "gpu-b");
}

// Software is the last resort: a launcher dying during its boot leaves nothing against it, whether
// its selection was confirmed before (the calibration's) or not yet.
TEST_F(RunFlowGraphicsTest, LauncherKilledDuringASoftwareBootBootsSoftwareNext) {
  installed_with_calibration();
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "unconfirmed");
    auto before = marker();
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->softwareRenderer);
    before->applicationConfirmed = confirmed;
    store(*before);
    ASSERT_NO_FATAL_FAILURE(kill_launcher_during_its_boot());
    EXPECT_EQ(backend_variables(), software_dx12());
    auto at_kill = marker();
    ASSERT_TRUE(at_kill);
    EXPECT_EQ(at_kill->pendingApplicationProfile, std::optional<std::string>("software"));
    (void)preparation_window();

    script(kConfirm);
    auto r = run();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"recovery"});
    expect_window("validating");
    EXPECT_EQ(backend_variables(), software_dx12());
    auto after = marker();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->pendingApplicationProfile);
    EXPECT_TRUE(after->interruptedApplicationProfiles.empty());
    EXPECT_TRUE(after->applicationConfirmed);
  }
}

TEST_F(RunFlowGraphicsTest, AdapterWhoseLuidChangedOnTheSameDeviceIsReboundWithoutMeasuring) {
  adapters({{kBackendDx12, "dx12-gpu-a"}});
  ASSERT_NO_FATAL_FAILURE(run_offering(measuring_package("b100")));
  ASSERT_NO_FATAL_FAILURE(forget_calibration());
  devices_ = {{"dxgi-luid-00000000000000a1", "DEV_A"}, {"dxgi-luid-00000000000000b2", "DEV_A"}};
  adapters({{kBackendDx12, "dx12-gpu-a"}, {kBackendNativeD3d11, "dxgi-luid-00000000000000a1"}});
  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b100"));
  auto measured = marker();
  ASSERT_TRUE(measured);
  auto selectors = [](const GraphicsSetupMarker& m) {
    std::vector<std::string> out;
    for (const auto& q : m.qualifiedProfiles) out.push_back(q.backend + "@" + q.adapterSelector);
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(selectors(*measured),
            (std::vector<std::string>{"dx12@dx12-gpu-a", "native-d3d11@dxgi-luid-00000000000000a1"}));
  (void)spooled_selection_reasons();
  (void)preparation_window();

  // The same device under a new LUID. No report waits at the new selector: a measurement would
  // find nothing.
  adapters({{kBackendDx12, "dx12-gpu-a"}, {kBackendNativeD3d11, "dxgi-luid-00000000000000b2"}});
  for (uint32_t samples : {1u, 2u, 4u})
    (void)platform::remove_file(dir_ / "prepared" /
                                calibration_report_path(launcher_root_, kBackendNativeD3d11,
                                                        "dxgi-luid-00000000000000b2", samples)
                                    .filename());
  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b100"));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"saved-profile"});
  expect_window("refresh");
  auto rebound = marker();
  ASSERT_TRUE(rebound);
  EXPECT_EQ(selectors(*rebound),
            (std::vector<std::string>{"dx12@dx12-gpu-a", "native-d3d11@dxgi-luid-00000000000000b2"}));
  EXPECT_EQ(rebound->selectedAdapterSelector, measured->selectedAdapterSelector);
  // The rewrite left the marker unconfirmed and pending; only the boot's confirmation settles it.
  EXPECT_TRUE(rebound->applicationConfirmed);
  EXPECT_FALSE(rebound->adapterRebindPending);
  EXPECT_EQ(backend_variables(), hardware(measured->selectedBackend, *measured->selectedAdapterSelector,
                                          measured->selectedAaSamples));
}

TEST_F(RunFlowGraphicsTest, AdapterWhoseDriverChangedIsMeasuredAgain) {
#ifdef _WIN32
  // Under Wine one of its worker or client processes has been seen to outlive the passed test by
  // minutes, holding the test's output open; the same path runs on the Linux builds.
  GTEST_SKIP() << "runs on Linux: a process of this scenario can outlive the test under Wine";
#endif
  adapters({{kBackendDx12, "dx12-gpu-a"}});
  ASSERT_NO_FATAL_FAILURE(run_offering(measuring_package("b100")));
  ASSERT_NO_FATAL_FAILURE(forget_calibration());
  devices_ = {{"dxgi-luid-00000000000000a1", "DEV_A"}};
  adapters({{kBackendDx12, "dx12-gpu-a"}, {kBackendNativeD3d11, "dxgi-luid-00000000000000a1"}});
  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b100"));
  auto native_binding = [](const GraphicsSetupMarker& m) -> std::optional<SavedBinding> {
    for (const SavedBinding& b : m.adapterBindings)
      if (b.backend == "native-d3d11" && b.adapterSelector == "dxgi-luid-00000000000000a1") return b;
    return std::nullopt;
  };
  auto measured = marker();
  ASSERT_TRUE(measured);
  auto before = native_binding(*measured);
  ASSERT_TRUE(before) << "the native adapter was measured with its device";
  (void)spooled_selection_reasons();
  (void)preparation_window();

  // The same device under the same LUID, now with another driver: what was measured no longer
  // speaks for it, so the refresh measures again instead of keeping the profile.
  driver_ = "32.0.7";
  adapters({{kBackendDx12, "dx12-gpu-a"}, {kBackendNativeD3d11, "dxgi-luid-00000000000000a1"}});
  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b100"));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"calibration"});
  expect_window("refresh");
  auto again = marker();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->selectionState, "measured");
  EXPECT_TRUE(again->applicationConfirmed);
  auto after = native_binding(*again);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->deviceKey, before->deviceKey);
  EXPECT_NE(after->contextKey, before->contextKey);
  EXPECT_EQ(backend_variables(),
            hardware(again->selectedBackend, *again->selectedAdapterSelector, again->selectedAaSamples));
}

TEST_F(RunFlowGraphicsTest, MeasuredCalibrationThenAnAdapterWhoseLuidIsGoneIsMeasuredAgain) {
  // Installed first, with only the dx12 adapter measured.
  adapters({{kBackendDx12, "dx12-gpu-a"}});
  ASSERT_NO_FATAL_FAILURE(run_offering(measuring_package("b100")));
  (void)spooled_selection_reasons();
  (void)preparation_window();
  ASSERT_NO_FATAL_FAILURE(forget_calibration());

  adapters({{kBackendDx12, "dx12-gpu-a"}, {kBackendNativeD3d11, "dxgi-luid-00000000000000a1"}});
  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b100"));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"calibration"});
  expect_window("calibration");
  auto measured = marker();
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->selectionState, "measured");
  EXPECT_TRUE(measured->applicationConfirmed);
  const std::vector<std::string> first = backend_variables();

  // The native adapter's LUID changed and nothing says which device it is now: measured again,
  // inside the refresh window, and the new selection boots.
  adapters({{kBackendDx12, "dx12-gpu-a"}, {kBackendNativeD3d11, "dxgi-luid-00000000000000b2"}});
  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b100"));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"calibration"});
  expect_window("refresh");
  auto again = marker();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->applicationConfirmed);
  for (const auto& q : again->qualifiedProfiles) EXPECT_NE(q.adapterSelector, "dxgi-luid-00000000000000a1");
  EXPECT_FALSE(backend_variables().empty());
  (void)first;
}

TEST_F(RunFlowGraphicsTest, DeferredSoftwareSetupIsCalibratedOnceMoreInTheResumeWindow) {
  adapters({{kBackendDx12, "dx12-gpu-a"}});
  ASSERT_NO_FATAL_FAILURE(run_offering(measuring_package("b100")));
  (void)spooled_selection_reasons();
  (void)preparation_window();

  // A first calibration cut short before it measured the hardware: confirmed on software.
  GraphicsSetupMarker deferred = test::deferred_software_fallback_marker(measured_marker());
  deferred.diagnosticCodes = {"NRV-GFX-206"};
  deferred.qualifiedProfiles.clear();
  for (auto& c : deferred.selectionAudit->candidates) {
    c.decision = "deferred";
    c.evidence = "unmeasured";
  }
  store(deferred);
  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b100"));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"calibration"});
  expect_window("resume");
  EXPECT_EQ(backend_variables(), hardware("dx12", "dx12-gpu-a", 4));
  auto after = marker();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->softwareRenderer);

  // The retry is used up: the same deferred setup is no longer resumed; unsettled, it calibrates
  // in a calibration window.
  store(deferred);
  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"calibration"});
  expect_window("calibration");
}

TEST_F(RunFlowGraphicsTest, CalibrationOfTheLastBuildIsCarriedOverToTheNext) {
  adapters({{kBackendDx12, "dx12-gpu-a"}});
  // Every probe reports the same client and environment.
  write_bytes(dir_ / "prepared" / "graphics-compatibility-probe.json",
              R"({"schemaVersion":1,"calibrationVersion":11,"clientKey":"0123456789abcdef","environmentKey":")" +
                  std::string(64, 'e') + R"("})");
  ASSERT_NO_FATAL_FAILURE(run_offering(measuring_package("b100")));
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"calibration"});
  expect_window("calibration");
  auto measured = marker();
  ASSERT_TRUE(measured);
  ASSERT_TRUE(measured->compatibilityKey) << "the calibration was stamped with the probe's key";

  ASSERT_NO_FATAL_FAILURE(next_measuring_run("b110"));
  EXPECT_EQ(active()->buildId, "b110");
  EXPECT_EQ(spooled_selection_reasons(), std::vector<std::string>{"saved-profile"});
  expect_window("validating");
  EXPECT_EQ(backend_variables(), hardware("dx12", "dx12-gpu-a", 4));
  auto carried = marker();
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->selectedBuildId, "b110");
  EXPECT_TRUE(carried->applicationConfirmed);
}

}  // namespace
}  // namespace norva::launcher
