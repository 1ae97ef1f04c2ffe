#include "launcher/src/boot/runtime_exit_observer.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "base/time/clock.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_test_support.h"
#include "launcher/src/boot/launch_attempt.h"
#include "launcher/src/flows/exit_observer.h"
#include "platform/environment.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

class ExitObserver : public test::BootFolders {
 protected:
  void SetUp() override {
    BootFolders::SetUp();
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    (void)take_pending_exit_observer();
    test_hooks::set_observer_program_source(fs::path(NORVA_OBSERVER_PROGRAM));
  }
  void TearDown() override {
    if (auto left = take_pending_exit_observer()) left->client.kill_and_wait();
    // Clients whose handle a refused arming released end once they see this file.
    test::write_file(root_, "end", "");
    for (uint32_t pid : released_) wait_gone(pid);
    test_hooks::set_observer_program_source(std::nullopt);
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    BootFolders::TearDown();
  }
  void start_run() {
    diagnostics::start_diagnostics(kInstallation, "launcher-build", "launcher", diagnostics_dir(), std::nullopt);
    ASSERT_TRUE(diagnostics::diagnostics_state());
  }
  fs::path diagnostics_dir() { return launcher_root_ / "diagnostics"; }
  fs::path observers() { return diagnostics_dir() / "runtime-observers"; }
  // Each client gets a script file of its own: a client that starts late (Wine under load) must
  // not read the script meant for the next one.
  void script(const std::string& text) {
    const std::string name = "script-" + std::to_string(++scripts_) + ".txt";
    test::write_file(root_, name, text);
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(root_ / name)));
  }
  int scripts_ = 0;
  platform::Process start_client(const std::string& text) {
    script(text);
    platform::ProcessOptions options;
    options.program = NORVA_FAKE_CLIENT_EXE;
    // A client left running must not hold the test runner's output open.
    options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::StdioMode::null;
    auto started = platform::start_process(options);
    EXPECT_TRUE(started);
    return std::move(started->process);
  }
  // A client whose handle a refused arming released ends in TearDown.
  void end_client(uint32_t pid) { released_.push_back(pid); }
  static void wait_gone(uint32_t pid) {
#ifdef _WIN32
    const auto deadline = base::monotonic_now() + std::chrono::seconds(30);
    while (platform::creation_time(pid) && base::monotonic_now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
#else
    (void)::waitpid(static_cast<pid_t>(pid), nullptr, 0);
#endif
  }
  std::string waiting() { return "wait-file " + platform::path_to_utf8(root_ / "end") + "\n"; }
  std::vector<uint32_t> released_;
  void arm(platform::Process client) {
    arm_runtime_exit_observer(std::move(client), kInstallation, "build-7", "dx12", false, "boot-confirmed");
  }
  static constexpr const char* kInstallation = "install_abcdefghijklmnop";
};

TEST_F(ExitObserver, NothingWithoutADiagnosticsRun) {
  platform::Process client = start_client(waiting());
  const uint32_t pid = client.id();
  arm(std::move(client));
  EXPECT_FALSE(take_pending_exit_observer());
  end_client(pid);
  EXPECT_FALSE(platform::symlink_status(observers()));
}

TEST_F(ExitObserver, FolderLimitsAndTrimming) {
  start_run();
  // 33 entries of any kind: no observer.
  for (int k = 0; k < 33; ++k) test::write_file(observers(), "other" + std::to_string(k), "x");
  platform::Process client = start_client(waiting());
  const uint32_t pid = client.id();
  arm(std::move(client));
  EXPECT_FALSE(take_pending_exit_observer());
  end_client(pid);
  (void)platform::remove_tree(observers());

  // Five older copies: the two oldest go, the new copy is written.
  for (int k = 0; k < 5; ++k) {
    const std::string name = std::string(63, 'a') + std::to_string(k) + ".exe";
    test::write_file(observers(), name, "old");
    fs::last_write_time(observers() / name, fs::file_time_type::clock::now() - std::chrono::hours(10 - k));
  }
  test::write_file(observers(), std::string(64, 'a') + ".EXE", "not a copy");
  arm(start_client("hang\n"));
  auto pending = take_pending_exit_observer();
  ASSERT_TRUE(pending);
  pending->client.kill_and_wait();
  EXPECT_EQ(test::read_file(pending->program), test::read_file(NORVA_OBSERVER_PROGRAM));
  EXPECT_FALSE(platform::symlink_status(observers() / (std::string(63, 'a') + "0.exe")));
  EXPECT_FALSE(platform::symlink_status(observers() / (std::string(63, 'a') + "1.exe")));
  EXPECT_TRUE(platform::symlink_status(observers() / (std::string(63, 'a') + "2.exe")));
  EXPECT_TRUE(platform::symlink_status(observers() / (std::string(64, 'a') + ".EXE")));
}

TEST_F(ExitObserver, DamagedCopyUnderTheRightNameIsReplaced) {
  start_run();
  arm(start_client("hang\n"));
  auto first = take_pending_exit_observer();
  ASSERT_TRUE(first);
  first->client.kill_and_wait();
  test::write_file(observers(), first->program.filename().string(), "damaged");
  arm(start_client("hang\n"));
  auto second = take_pending_exit_observer();
  ASSERT_TRUE(second);
  second->client.kill_and_wait();
  EXPECT_EQ(second->program, first->program);
  EXPECT_EQ(test::read_file(second->program), test::read_file(NORVA_OBSERVER_PROGRAM));
  EXPECT_EQ(second->spec.checkpoint, "boot-confirmed");
  EXPECT_EQ(second->spec.directory, platform::path_to_utf8(diagnostics_dir()));
}

TEST_F(ExitObserver, FirstArmingWins) {
  start_run();
  arm(start_client("hang\n"));
  platform::Process second = start_client(waiting());
  const uint32_t second_pid = second.id();
  arm(std::move(second));
  auto pending = take_pending_exit_observer();
  ASSERT_TRUE(pending);
  EXPECT_NE(pending->spec.pid, second_pid);
  pending->client.kill_and_wait();
  end_client(second_pid);
}

TEST_F(ExitObserver, AnswerOtherThanReadyEndsTheObserver) {
  const std::string spec = "{}";
  for (const char* answer : {"read-stdin\nprint READY\nhang\n", "read-stdin\nhang\n", "read-stdin\nprint read\n"}) {
    script(answer);
    ObserverHandOver result = start_exit_observer(NORVA_FAKE_CLIENT_EXE, spec);
    EXPECT_FALSE(result.ready) << answer;
    EXPECT_TRUE(result.terminatedWith) << answer;
  }
  script("read-stdin\nprint readyandmore\nexit 0\n");
  EXPECT_TRUE(start_exit_observer(NORVA_FAKE_CLIENT_EXE, spec).ready);
}

// The launcher started from its shortcut works in the program folder. The observer outlives it,
// and a process's working folder cannot be moved or removed on Windows: an uninstall just after
// the game ends must not find the folder held by the observer.
TEST_F(ExitObserver, ObserverDoesNotWorkInTheLaunchersFolder) {
  const fs::path program_folder = root_ / "Tovrel";
  ASSERT_TRUE(platform::create_directories(program_folder));
  const fs::path dump = root_ / "observer-dump.txt";
  script("read-stdin\npid-file " + platform::path_to_utf8(root_ / "observer-pid") + "\ndump " +
         platform::path_to_utf8(dump) + "\nprint ready\n" + waiting() + "exit 0\n");
  // Resolved first: a test program's paths may be relative to the drive of the working folder.
  const auto observer = platform::final_path(fs::path(NORVA_FAKE_CLIENT_EXE));
  ASSERT_TRUE(observer);
  auto ours = platform::current_directory();
  ASSERT_TRUE(ours);
  ASSERT_TRUE(platform::set_current_directory(program_folder));
  ObserverHandOver handed = start_exit_observer(*observer, "{}");
  ASSERT_TRUE(platform::set_current_directory(*ours));
  ASSERT_TRUE(handed.ready);
  end_client(static_cast<uint32_t>(std::stoul(test::read_file(root_ / "observer-pid"))));

  const std::string text = test::read_file(dump);
  const std::string working = text.substr(0, text.find('\n'));
  ASSERT_TRUE(working.starts_with("cwd=")) << text;
  EXPECT_EQ(platform::final_path(platform::path_from_utf8(working.substr(4))).value_or(""), observer->parent_path());
  // What an uninstall does first: the folder moves aside and back while the observer runs.
  const fs::path aside = root_ / "Tovrel-aside";
  auto moved = platform::rename_no_replace(program_folder, aside);
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_TRUE(platform::rename_no_replace(aside, program_folder));
}

// A real observer process watches a client that dies of an access violation.
TEST_F(ExitObserver, RealObserverRecordsTheClientsEnd) {
  start_run();
  diagnostics::seed_startup_context(false);
  const fs::path go = root_ / "go";
  install_build(test::read_file(NORVA_FAKE_CLIENT_EXE));
  test::write_file(package_root_, "runtime/" + build_.entrypoint, test::read_file(NORVA_FAKE_CLIENT_EXE));
  fs::permissions(package_root_ / "runtime" / build_.entrypoint, fs::perms::owner_all);
  script("wait-file " + platform::path_to_utf8(go) + "\nexit 0xC0000005\n");
  ClientAttempt attempt;
  attempt.installationId = kInstallation;
  attempt.build = build_;
  attempt.token = "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto launched = spawn_client_attempt(package_root_, launcher_root_, attempt);
  ASSERT_TRUE(launched) << launched.error().to_string();
  [[maybe_unused]] const uint32_t client_pid = launched->process.id();
  arm(std::move(launched->process));
  ObserverHandOver handed = hand_over_exit_observer();
  ASSERT_TRUE(handed.ready);
  test::write_file(root_, "go", "");

#ifdef _WIN32
  std::vector<fs::path> events;
  const auto deadline = base::monotonic_now() + std::chrono::seconds(60);
  while (events.empty() && base::monotonic_now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(diagnostics::launcher_spool_directory(diagnostics_dir()), ec)) {
      if (entry.path().filename().string().starts_with("evt_")) events.push_back(entry.path());
    }
  }
  ASSERT_EQ(events.size(), 1u);
  const std::string event = test::read_file(events[0]);
  EXPECT_NE(event.find("\"kind\":\"runtime-error\""), std::string::npos) << event;
  EXPECT_NE(event.find("\"exitCode\":-1073741819"), std::string::npos) << event;
  EXPECT_NE(event.find("\"checkpoint\":\"boot-confirmed\""), std::string::npos) << event;
#else
  // Linux cannot read the exit code of a process that is not the reader's child: the observer
  // answers, sees the end and records nothing. The client is this test's child: reap it here.
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(client_pid), &status, 0), static_cast<pid_t>(client_pid));
  EXPECT_TRUE(WIFEXITED(status));
#endif
}

}  // namespace
}  // namespace norva::launcher
