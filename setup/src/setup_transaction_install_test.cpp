#include "setup/src/setup_transaction_install.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/registry.h"
#include "setup/src/setup_install_test_support.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;

// ---- the slot choice ---------------------------------------------------------------------------

TEST(ChooseLauncherSource, TiesAndOrder) {
  const LauncherVersion embedded{0, 1, 2};
  auto slots_with = [](std::vector<std::optional<LauncherVersion>> versions) {
    std::array<LauncherCandidate, 4> slots;
    for (size_t i = 0; i < versions.size(); ++i) {
      slots[i].exists = versions[i].has_value();
      slots[i].verified = versions[i].has_value();
      if (versions[i]) slots[i].version = *versions[i];
    }
    return slots;
  };
  struct Case {
    std::vector<std::optional<LauncherVersion>> slots;
    std::optional<size_t> chosen;
  };
  const LauncherVersion older{0, 1, 1}, same{0, 1, 2}, newer{0, 2, 0}, newest{1, 0, 0};
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{same}, 0},                                      // the installed launcher wins a tie with the image
      {{older}, std::nullopt},                          // the image is newer
      {{older, same}, 1},                               // a tie after slot 0 goes to the first copy
      {{older, same, same, same}, 1},                   // ... the first one only
      {{same, same, newer}, 2},                         // strictly newer beats the installed launcher
      {{std::nullopt, newer, newest, newer}, 2},        // the last strictly newer choice wins
      {{newer, std::nullopt, std::nullopt, newer}, 0},  // equal to slot 0's: no tie after a choice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chosen));
    EXPECT_EQ(choose_launcher_source(slots_with(c.slots), embedded), c.chosen);
  }
}

// ---- sandbox scenarios -------------------------------------------------------------------------

TEST_F(SandboxInstall, FreshInstall) {
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  expect_installed(image_, "0.1.2");
  EXPECT_FALSE(exists(".launcher.previous.exe"));
  // The two progress pauses are not taken without a window.
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(SandboxInstall, ReinstallOfTheSameBuildMovesNothing) {
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  write_program(program() / ".launcher.rollback.exe", image_);  // a leftover copy
  write_file(program() / ".uninstaller.new", "leftover");
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  expect_installed(image_, "0.1.2");
  EXPECT_FALSE(exists(".launcher.previous.exe"));
}

TEST_F(SandboxInstall, UpgradeKeepsTheOldLauncherAsPrevious) {
  write_program(program() / "Tovrel Launcher.exe", older_);
  write_file(program() / "Tovrel Uninstall.exe", "old uninstaller");
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  expect_installed(image_, "0.1.2");
  EXPECT_EQ(which(program() / ".launcher.previous.exe"), "older");
}

TEST_F(SandboxInstall, NewerInstalledLauncherIsKept) {
  write_program(program() / "Tovrel Launcher.exe", newer_);
  write_program(program() / ".launcher.previous.exe", older_);
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  expect_installed(newer_, "0.2.0");
  EXPECT_FALSE(exists(".launcher.previous.exe"));  // the older copies go once finished
}

TEST_F(SandboxInstall, NewerVerifiedPreviousIsChosen) {
  write_program(program() / "Tovrel Launcher.exe", older_);
  write_program(program() / ".launcher.previous.exe", newer_);
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  expect_installed(newer_, "0.2.0");
  EXPECT_EQ(which(program() / ".launcher.previous.exe"), "newer");  // as it was; the old one discarded
}

TEST_F(SandboxInstall, TieAfterSlotZeroGoesToTheCopy) {
  write_program(program() / "Tovrel Launcher.exe", older_);
  write_program(program() / ".launcher.previous.exe", same_other_);
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  expect_installed(same_other_, "0.1.2");
}

TEST_F(SandboxInstall, ForeignRollbackFileIsNeverChosenAndGoes) {
  write_program(program() / "Tovrel Launcher.exe", older_);
  write_program(program() / ".launcher.rollback.exe", "MZ not our launcher at all");
  ::testing::internal::CaptureStderr();
  {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  expect_installed(image_, "0.1.2");
  EXPECT_EQ(which(program() / ".launcher.previous.exe"), "older");
#ifndef _WIN32
  // Linux has no Authenticode: the copy is rejected as unverifiable, with its line.
  EXPECT_NE(errors.find("copia do launcher ignorada"), std::string::npos) << errors;
#else
  (void)errors;
#endif
}

TEST_F(SandboxInstall, FolderAtTheStagingNameEndsTheRun) {
  write_program(program() / "Tovrel Launcher.exe", older_);
  ASSERT_TRUE(platform::create_directories(program() / ".launcher.new"));
  EXPECT_EQ(install(), setup_fail("arquivo do Setup nao e um arquivo comum seguro"));
  EXPECT_EQ(which(program() / "Tovrel Launcher.exe"), "older");
  EXPECT_TRUE(fs::is_directory(program() / ".launcher.new"));
  EXPECT_FALSE(exists(".launcher.payload.exe"));
}

// The desktop cannot be made: the activation is undone.
TEST_F(SandboxInstall, FinishFailureBringsThePreviousLauncherBack) {
  for (bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "upgrade" : "fresh");
    reset_sandbox(upgrade ? older_ : "");
    write_file(dir_ / "desktop", "a file where the desktop folder belongs");
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("nao foi possivel preparar a area de trabalho: ")) << result.error();
    if (upgrade) {
      EXPECT_EQ(which(program() / "Tovrel Launcher.exe"), "older");
    } else {
      EXPECT_FALSE(exists("Tovrel Launcher.exe"));
    }
    EXPECT_EQ(which(program() / ".launcher.new"), "image");
    EXPECT_FALSE(exists(".launcher.rollback.exe"));
    EXPECT_FALSE(exists(".launcher.payload.exe"));
    (void)platform::remove_file(dir_ / "desktop");
  }
}

// A failure after the registration of a fresh install takes it back.
TEST_F(SandboxInstall, FreshRollbackTakesBackItsRegistration) {
  // Only the re-verification's finishing step can fail after registering: make the protocol
  // file's name a folder.
  ASSERT_TRUE(platform::create_directories(program() / "protocol-tovrel.txt"));
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("registro sandbox do protocolo falhou: ")) << result.error();
  EXPECT_FALSE(exists("Tovrel Launcher.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "desktop" / "Tovrel.lnk"));
  EXPECT_FALSE(platform::read_registry_value(uninstall_key_path(true), "DisplayName"));
}

#ifndef _WIN32
// The user the unprivileged part of a test runs as: "nobody" on Linux.
constexpr uid_t kUnprivilegedId = 65534;

// Runs `part` where file permissions hold. The superuser reads any file, so under it (as CI runs)
// the part runs in a child process that owns the sandbox and has dropped to an unprivileged user;
// its failures are printed there and fail the test here. Returns why the part could not run, or
// nothing when it ran.
std::optional<std::string> run_unprivileged(const fs::path& sandbox, const std::function<void()>& part) {
  if (::geteuid() != 0) {
    part();
    return std::nullopt;
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(sandbox, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
      return "lchown: " + std::string(strerror(errno));
  }
  if (ec || ::lchown(sandbox.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
    return "the sandbox cannot be handed over";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return "fork: " + std::string(strerror(errno));
  if (child == 0) {
    constexpr int kCannotDrop = 77;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0 ||
        ::setuid(0) == 0)
      ::_exit(kCannotDrop);
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result.total_part_count();
    part();
    bool failed = false;
    for (int k = before; k < result.total_part_count(); ++k) failed = failed || result.GetTestPartResult(k).failed();
    std::fflush(nullptr);
    ::_exit(failed ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return "this system lets no process drop to an unprivileged user";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged run failed (status " << status << "); its failures are printed above";
  return std::nullopt;
}
#endif

// An installed file that cannot be verified or read whole is moved aside as it is, which works for
// any plain file, so repairing a damaged launcher needs no manual delete. It ends as the kept
// older copy, since there was none.
TEST_F(SandboxInstall, UnverifiableInstalledLauncherIsMovedAside) {
  struct Case {
    std::string name;
    std::function<bool(const fs::path&)> make;  // false: this machine cannot make it
    bool unprivileged = false;                  // only holds for a user whom permissions bind
  };
  const std::vector<Case> cases = {
      {"larger than a launcher can be",
       [](const fs::path& path) {
         write_program(path, "MZ");
         std::error_code ec;
         fs::resize_file(path, kMaxLauncherBytes + 1, ec);  // sparse: cheap to make
         return !ec;
       }},
#ifndef _WIN32
      {"unreadable",
       [](const fs::path& path) {
         write_program(path, "MZ a launcher nobody may read");
         std::error_code ec;
         fs::permissions(path, fs::perms::none, ec);
         return !ec;
       },
       true},
#endif
  };
  std::optional<std::string> not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_sandbox("");
    ASSERT_TRUE(c.make(installed())) << "could not be made";
    const auto size = fs::file_size(installed());
    auto repair = [&] {
#ifndef _WIN32
      if (c.unprivileged) {
        ASSERT_NE(::access(installed().c_str(), R_OK), 0) << "the file can still be read";
      }
#endif
      ::testing::internal::CaptureStderr();
      auto done = install();
      (void)::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(done) << done.error();
      expect_installed(image_, "0.1.2");
      std::error_code ec;
      EXPECT_EQ(fs::file_size(program() / ".launcher.previous.exe", ec), size);
    };
#ifndef _WIN32
    if (c.unprivileged) {
      if (auto why = run_unprivileged(dir_.path(), repair)) not_run = c.name + ": " + *why;
      continue;
    }
#endif
    repair();
  }
  if (not_run) GTEST_SKIP() << *not_run;
}

// An earlier install's shortcut, uninstall entry and protocol file, its launcher gone: a fresh
// install that fails while registering puts back what it replaced and deletes nothing it did not
// write, whichever write failed.
TEST_F(SandboxInstall, FailedFreshInstallPutsBackTheEarlierRegistration) {
  const fs::path shortcut = dir_ / "desktop" / "Tovrel.lnk";
  const fs::path protocol = program() / "protocol-tovrel.txt";
  struct Case {
    fs::path refused;  // its creation fails once
    std::string message;
  };
  const std::vector<Case> cases = {{shortcut, "atalho sandbox falhou: "},
                                   {protocol, "registro sandbox do protocolo falhou: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    reset_sandbox("");
    ASSERT_TRUE(platform::create_directories(dir_ / "desktop"));
    write_file(shortcut, "earlier shortcut");
    write_file(protocol, "earlier protocol");
    write_file(program() / "Tovrel Uninstall.exe", "earlier uninstaller");
    (void)platform::delete_registry_tree(uninstall_key_path(true));
    {
      auto key = platform::create_registry_key(uninstall_key_path(true));
      ASSERT_TRUE(key);
      ASSERT_TRUE(key->set_string("DisplayName", "Tovrel"));
      ASSERT_TRUE(key->set_string("DisplayVersion", "0.1.1"));
      ASSERT_TRUE(key->set_dword("NoModify", 1));
    }
    SetupResult<> result;
    {
      bool refused = false;
      platform::faults::ScopedFaultHook hook(
          [&](platform::faults::FaultPoint at, const fs::path& path) -> std::optional<base::OsError> {
            if (at != platform::faults::FaultPoint::create || path != c.refused || refused) return std::nullopt;
            refused = true;
            return base::OsError{5, base::OsErrorKind::access_denied, "injected"};
          });
      result = install();
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.message)) << result.error();
    EXPECT_FALSE(exists("Tovrel Launcher.exe"));
    EXPECT_EQ(read_all(shortcut), "earlier shortcut");
    EXPECT_EQ(read_all(protocol), "earlier protocol");
    const std::string key = uninstall_key_path(true);
    EXPECT_EQ(registry_text(key, "DisplayVersion"), "0.1.1");
    EXPECT_EQ(registry_text(key, "NoModify"), "dword:1");
    EXPECT_EQ(registry_text(key, "UninstallString"), "<absent>");  // added by the run, taken back
  }
}

// ---- error sweep -------------------------------------------------------------------------------

// What the sweep's runs find installed: nothing, a verified older launcher (copied aside) or a
// damaged file (moved aside).
enum class InstalledBefore { nothing, older, damaged };

struct SweepPoint {
  InstalledBefore before;
  platform::faults::FaultPoint point;
  std::string_view name;
};

std::string before_name(InstalledBefore before) {
  return before == InstalledBefore::older ? "older" : before == InstalledBefore::damaged ? "damaged" : "fresh";
}

void PrintTo(const SweepPoint& sweep, std::ostream* out) { *out << before_name(sweep.before) << " " << sweep.name; }

// Every kind of file operation an install performs. It copies nothing with the copy primitive (the
// rollback copy is written from the verified handle), so a copy fault has nothing to hit.
std::vector<SweepPoint> sweep_points() {
  using platform::faults::FaultPoint;
  std::vector<SweepPoint> points;
  for (InstalledBefore before : {InstalledBefore::nothing, InstalledBefore::older, InstalledBefore::damaged}) {
    points.push_back({before, FaultPoint::write, "write"});
    points.push_back({before, FaultPoint::flush, "flush"});
    points.push_back({before, FaultPoint::move, "move"});
    points.push_back({before, FaultPoint::remove, "remove"});
    points.push_back({before, FaultPoint::create, "create"});
  }
  return points;
}

// Every nth operation at one fault point fails once: the run fails (or succeeds where the step
// does not matter), the launcher is the old or the new one, and a clean run finishes the job. One
// test per installed kind and fault point, so the sweep spreads over the test runner's jobs.
class SandboxErrorSweep : public SandboxInstall, public ::testing::WithParamInterface<SweepPoint> {};

TEST_P(SandboxErrorSweep, EveryOperationFailsOnce) {
  using platform::faults::FaultPoint;
  const SweepPoint sweep = GetParam();
  const std::string old = sweep.before == InstalledBefore::older     ? older_
                          : sweep.before == InstalledBefore::damaged ? damaged_
                                                                     : std::string();
  for (int n = 1;; ++n) {
    SCOPED_TRACE(before_name(sweep.before) + " " + std::string(sweep.name) + " n " + std::to_string(n));
    reset_sandbox(old);
    bool fired = false;
    SetupResult<> result;
    {
      int seen = 0;
      const int nth = n;
      platform::faults::ScopedFaultHook hook(
          [&fired, &seen, nth, sweep](FaultPoint at, const fs::path&) -> std::optional<base::OsError> {
            if (at != sweep.point || ++seen != nth) return std::nullopt;
            fired = true;
            return base::OsError{5, base::OsErrorKind::access_denied, "injected"};
          });
      ::testing::internal::CaptureStderr();
      result = install();
      (void)::testing::internal::GetCapturedStderr();
    }
    if (!fired) {
      // Every point is met at least once by an install: a sweep that injects nothing tests nothing.
      EXPECT_GT(n, 1) << "no fault was injected";
      EXPECT_TRUE(result) << result.error();
      break;
    }
    expect_old_or_new(old);
    {
      auto done = install();
      ASSERT_TRUE(done) << done.error();
    }
    expect_installed(image_, "0.1.2");
    if (old.empty()) {
      EXPECT_FALSE(exists(".launcher.previous.exe"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InstalledBefore, SandboxErrorSweep, ::testing::ValuesIn(sweep_points()), [](const auto& info) {
  return before_name(info.param.before) + "_" + std::string(info.param.name);
});

}  // namespace
}  // namespace norva::setup
