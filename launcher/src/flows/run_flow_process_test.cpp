// The launcher program itself, started as a child process with its
// application-data folders redirected into a temporary folder.
#include <gtest/gtest.h>

#include <chrono>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "launcher/src/state/state_journal.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  uint32_t status = 0;
  std::string out;
  std::string err;
  std::string boxes;  // the message boxes recorded, started without a console
};

class LauncherProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / base::new_prefixed_id("norva-run");
    ASSERT_TRUE(platform::create_directories(root_));
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  fs::path appdata() const { return root_ / "appdata"; }
  fs::path launcher_root() const { return appdata() / "Local" / "Norva" / "Norva Ambervoltic" / "data" / "launcher"; }
  fs::path app_root() const { return appdata() / "Local" / "Norva" / "Norva Ambervoltic" / "data" / "app"; }
  fs::path client_config() const { return appdata() / "Roaming" / "Quillet" / "Quillet Native Ambervoltic" / "config"; }

  // With `console` false the launcher starts as the shell starts it for a link, without standard
  // handles, and a failure shows (records) its message box.
  Outcome run(std::vector<std::string> args, bool console = true) {
    std::vector<std::string> env;
    for (auto& entry : platform::current_environment())
      if (!entry.starts_with("NORVA_") && !entry.starts_with("XDG_CONFIG_HOME=")) env.push_back(entry);
    env.push_back("NORVA_TEST_APPDATA=" + platform::path_to_utf8(appdata()));
    // The registry stand-in of the Linux build lives in the config folder.
    env.push_back("XDG_CONFIG_HOME=" + platform::path_to_utf8(root_ / "config"));
    const fs::path boxes = root_ / "boxes";
    (void)platform::remove_file(boxes);
    env.push_back("NORVA_TEST_MESSAGE_BOXES=" + platform::path_to_utf8(boxes));
    platform::ProcessOptions options{.program = platform::path_from_utf8(NORVA_LAUNCHER_EXE),
                                     .arguments = std::move(args),
                                     .environment = std::move(env),
                                     .stdin_mode = platform::StdioMode::null,
                                     .stdout_mode = platform::StdioMode::pipe,
                                     .stderr_mode = platform::StdioMode::pipe};
    if (!console) {
#ifdef _WIN32
      options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::StdioMode::none;
#else
      // POSIX starts give the null device for "none": a shell closes the error stream instead.
      options.arguments.insert(options.arguments.begin(),
                               {"-c", "exec \"$0\" \"$@\" 2>&-", platform::path_to_utf8(options.program)});
      options.program = "/bin/sh";
      options.stderr_mode = platform::StdioMode::null;
#endif
    }
    auto started = platform::start_process(options);
    EXPECT_TRUE(started) << started.error().to_string();
    if (!started) return {};
    auto deadline = platform::monotonic_now() + std::chrono::seconds(60);
    Outcome outcome;
    if (started->stdout_pipe) outcome.out = started->stdout_pipe->read_until(1 << 20, deadline).value_or("");
    if (started->stderr_pipe) outcome.err = started->stderr_pipe->read_until(1 << 20, deadline).value_or("");
    auto status = started->process.wait_until(deadline);
    EXPECT_TRUE(status && *status) << "launcher did not end";
    if (!status || !*status) {
      started->process.kill_and_wait();
      return outcome;
    }
    outcome.status = **status;
    outcome.boxes = base::read_file_capped(boxes, 1 << 16).value_or("<none saved>");
    return outcome;
  }

  // Holds a lock file the way another process would.
  platform::File hold_lock(const fs::path& path) {
    EXPECT_TRUE(platform::create_directories(path.parent_path()));
    auto file = platform::File::open(path, {.access = platform::FileAccess::read_write,
                                            .creation = platform::Creation::open_always});
    EXPECT_TRUE(file && file->try_lock_exclusive());
    return std::move(*file);
  }

  size_t request_files() {
    auto dir = launcher_root() / "room-invites" / "norva-ambervoltic-beta";
    auto entries = platform::list_directory(dir);
    return entries ? entries->size() : 0;
  }

  fs::path root_;
};

constexpr const char* kInvite = "tovrel://play?c=ABCD23";

TEST_F(LauncherProcessTest, SelfcheckTouchesNoFile) {
  Outcome o = run({"--selfcheck"});
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.out,
            "norva-ambervoltic-launcher-selfcheck-ok windows-x86_64-ambervoltic-beta-launcher-0.1.2-53caff6b4c76\n");
  EXPECT_FALSE(fs::exists(appdata()));
}

TEST_F(LauncherProcessTest, SecondLauncherEndsWithTheLockErrorOrQuietlyWithAnInvite) {
  platform::File lock = hold_lock(launcher_root() / "launcher.lock");
  Outcome refused = run({});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.err.find("Tovrel Launcher: outra instancia do Tovrel Launcher ja esta ativa\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");

  Outcome with_invite = run({kInvite});
  EXPECT_EQ(with_invite.status, 0u) << with_invite.err;
  EXPECT_EQ(request_files(), 1u);
}

// A map link opened while another launcher runs (say, updating): its request is stored for the
// running one, and this start ends quietly, as for an invite, with no message box.
TEST_F(LauncherProcessTest, SecondLauncherWithAMapLinkEndsQuietly) {
  platform::File lock = hold_lock(launcher_root() / "launcher.lock");
  for (const char* link : {"tovrel://maps?g=0123456789ABCDEF0123456789abcdef", "tovrel://maps"}) {
    SCOPED_TRACE(link);
    const size_t before = request_files();
    Outcome o = run({link}, false);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(request_files(), before + 1);
    EXPECT_EQ(o.boxes, "");
  }
}

TEST_F(LauncherProcessTest, RestartAfterClientValues) {
  // An accepted value lets the run go on to its first-run stage, which finds no control plane here.
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{"--restart-after-client", "+123"}, true},
      {{"--restart-after-client", "0"}, false},
      {{"--restart-after-client", "-5"}, false},
      {{"--restart-after-client", "4294967296"}, false},
      {{"--restart-after-client", ""}, false},
      {{"--restart-after-client"}, false},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1u) << c.args.back() << ": " << o.err;
    EXPECT_EQ(o.err.find("Tovrel Launcher: pedido de reinicio do cliente invalido") != std::string::npos, !c.accepted)
        << c.args.back() << ": " << o.err;
    EXPECT_EQ(o.err.find("primeira execucao neste computador") != std::string::npos, c.accepted)
        << c.args.back() << ": " << o.err;
  }
}

TEST_F(LauncherProcessTest, AdoptWritesGenerationOneIntoSlotB) {
  const fs::path package = app_root() / "versions" / "B";
  ASSERT_TRUE(platform::create_directories(package));
  ASSERT_TRUE(base::replace_file_atomically(
      package / "norva-package.json",
      R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"2.0.0",)"
      R"("buildId":"B","entrypoint":"Quillet.exe"})"));
  ASSERT_TRUE(base::replace_file_atomically(package / "Quillet.exe", "MZ"));

  Outcome o = run({"--adopt", "versions/B", kInvite});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.out, "pacote Tovrel preinstalado adotado com sucesso\n");
  auto slot = read_journal_slot(journal_slot_path(launcher_root(), 'b'));
  ASSERT_TRUE(slot && *slot);
  EXPECT_EQ((*slot)->generation, 1u);
  InstalledBuild expected{"2.0.0", "B", "versions/B", "Quillet.exe"};
  EXPECT_EQ((*slot)->state.active, expected);
  EXPECT_EQ((*slot)->state.lastGood, expected);
  EXPECT_TRUE((*slot)->state.installationId.starts_with("install_"));
  EXPECT_FALSE(fs::exists(journal_slot_path(launcher_root(), 'a')));
  EXPECT_EQ(request_files(), 1u);  // the invite after the package path was still stored

  Outcome missing = run({"--adopt"});
  EXPECT_EQ(missing.status, 1u);
  EXPECT_NE(missing.err.find("Tovrel Launcher: uso: norva-launcher --adopt versions/BUILD"), std::string::npos);
}

TEST_F(LauncherProcessTest, RunningClientEndsQuietlyUnlessRepairing) {
  platform::File client = hold_lock(client_config() / "instance.norva-ambervoltic-beta.lock");
  EXPECT_EQ(run({}).status, 0u);
  Outcome repair = run({"--repair"});
  EXPECT_EQ(repair.status, 1u);
  EXPECT_NE(repair.err.find("NRV-SETUP-002: Tovrel sendo usado por outro processo"), std::string::npos);
  // A link that smuggles a quote arrives split in two; after "--link" the
  // second part is no switch.
  Outcome injected = run({"--link", "tovrel://play?c=x\"", "--repair"});
  EXPECT_EQ(injected.status, 0u) << injected.err;
}

}  // namespace
}  // namespace norva::launcher
