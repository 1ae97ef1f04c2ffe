/*
 * Runs the whole preparation of the "runtime" copy against an install folder with two packages,
 * and checks what is on disk after each call. The usual path is to prepare a build, damage or lock
 * something, prepare again, and compare "runtime" with the package plus its receipt. A good run
 * must leave no scratch folder behind, while a failed one must keep the old copy and may keep the
 * finished stage. The lock file, the injected move failures and a second process cover the cases
 * where preparation has to stop. Errors are mostly compared as text, and by their kind where the
 * system supplies them.
 */
#include "launcher/src/install/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "launcher/src/boot/game_files.h"
#include "launcher/src/install/runtime_inventory.h"
#include "launcher/src/install/runtime_swap.h"
#include "launcher/src/install/runtime_test_support.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/process.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

using namespace norva::launcher::test;
using namespace std::chrono_literals;
using platform::faults::FaultPoint;

// The hooks below return this error; the tests compare its text with what the preparation reports.
const base::OsError kInjected{5, base::OsErrorKind::access_denied, "injected"};

// The build id is the only part that varies. Both packages carry version 1.4.0, so a mix-up
// between them cannot be noticed by version.
std::string manifest(const std::string& build_id) {
  return R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.4.0","buildId":")" +
         build_id + R"(","entrypoint":"bin/Quillet.exe"})";
}

class RuntimeTest : public TempTree {
 protected:
  // The base class has to run first, because `app_` is built from the root that it creates.
  void SetUp() override {
    TempTree::SetUp();
    app_ = root_ / "app";
    make_package("versions/b140", "b140", "new");
    make_package("versions/b130", "b130", "old");
    build_ = {"1.4.0", "b140", "versions/b140", "bin/Quillet.exe"};
    old_build_ = {"1.4.0", "b130", "versions/b130", "bin/Quillet.exe"};
  }

  // A package has four files, and five once the receipt joins them in the copy. The flavour
  // changes both the name of the DLL and the contents of the executable, so a file left from the
  // other build is seen either way.
  void make_package(const std::string& dir, const std::string& build_id, const std::string& flavour) {
    const fs::path package = at(app_, dir);
    write_file(package, "norva-package.json", manifest(build_id));
    write_file(package, "bin/Quillet.exe", flavour + " client " + std::string(100'000, 'q'));
    write_file(package, "bin/" + flavour + ".dll", flavour + " dll");
    write_file(package, "data/maps/pitch.dat", "pitch\n");
    // An empty folder has no file to bring it along, so the copy must create folders for their own
    // sake.
    make_dir(package, "saves");
  }

  // Turns the result into text: empty on success, otherwise the error. Tests that need the error's
  // kind call prepare_runtime directly, since the kind is lost here.
  std::string prepare(const InstalledBuild& build) {
    auto prepared = prepare_runtime(app_, build);
    if (prepared) {
      // The returned path is built on the final path of the install folder, so comparing it with
      // `app_` as written could fail.
      EXPECT_EQ(*prepared, platform::final_path(app_).value() / "runtime");
      return "";
    }
    return prepared.error().to_string();
  }

  // What "runtime" must hold for `build`: its package and the receipt.
  std::map<std::string, std::string> expected_runtime(const InstalledBuild& build) {
    auto tree = snapshot(at(app_, build.relativeDir));
    // The package has no receipt of its own, so this adds an entry and replaces none.
    tree[".norva-runtime.json"] = write_runtime_receipt({1, build}).value();
    return tree;
  }

  // Looks at the result from two sides: the bytes on disk, and the lookup that accepts a copy for
  // a build. Both scratch folders must be gone as well.
  void expect_current(const InstalledBuild& build) {
    EXPECT_EQ(snapshot(app_ / "runtime"), expected_runtime(build));
    EXPECT_FALSE(fs::exists(app_ / ".runtime-stage"));
    EXPECT_FALSE(fs::exists(app_ / ".runtime-previous"));
    EXPECT_TRUE(runtime_dir_for_build(app_, build));
  }

  fs::path app_;
  InstalledBuild build_, old_build_;
};

// Compares the exact bytes, so a changed key order or an added space fails here.
TEST_F(RuntimeTest, ReceiptIsCompactInDeclarationOrder) {
  EXPECT_EQ(write_runtime_receipt({1, build_}).value(),
            R"({"schemaVersion":1,"build":{"version":"1.4.0","buildId":"b140","relativeDir":"versions/b140",)"
            R"("entrypoint":"bin/Quillet.exe"}})");
}

TEST_F(RuntimeTest, BuildsTheFirstCopyThenReusesIt) {
  EXPECT_EQ(prepare(build_), "");
  expect_current(build_);

  // A leftover scratch folder goes; nothing else changes.
  write_file(app_, ".runtime-stage/leftover", "x");
  const auto before = snapshot(app_ / "runtime");
  EXPECT_EQ(prepare(build_), "");
  EXPECT_EQ(snapshot(app_ / "runtime"), before);
  EXPECT_FALSE(fs::exists(app_ / ".runtime-stage"));
}

TEST_F(RuntimeTest, SwitchesBuilds) {
  EXPECT_EQ(prepare(old_build_), "");
  expect_current(old_build_);
  EXPECT_EQ(prepare(build_), "");
  expect_current(build_);
  // The one copy now belongs to the new build, so asking for the old one must be refused even
  // though its package is still installed.
  auto other = runtime_dir_for_build(app_, old_build_);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), kRuntimeNotPrepared);
}

// Each round first makes a good copy, damages it in one way, and expects the next call to bring it
// back in full. The rounds can share one folder because each ends with a current copy.
TEST_F(RuntimeTest, StaleCopiesAreRebuilt) {
  struct Case {
    const char* what;
    void (*damage)(const fs::path& runtime);
  };
  // "NEW dll" has the same seven bytes in length as "new dll", so a check of names and sizes alone
  // would accept that copy; the contents have to be compared.
  const Case cases[] = {
      {"extra file", [](const fs::path& r) { write_file(r, "bin/extra.log", "log"); }},
      {"extra folder", [](const fs::path& r) { make_dir(r, "logs"); }},
      {"missing file", [](const fs::path& r) { ASSERT_TRUE(platform::remove_file(at(r, "bin/new.dll"))); }},
      {"same size, other bytes", [](const fs::path& r) { write_file(r, "bin/new.dll", "NEW dll"); }},
      {"receipt schema 2",
       [](const fs::path& r) {
         // Every other field is right for this build, which leaves the schema number as the one
         // reason to reject the receipt.
         write_file(
             r, ".norva-runtime.json",
             R"({"schemaVersion":2,"build":{"version":"1.4.0","buildId":"b140","relativeDir":"versions/b140","entrypoint":"bin/Quillet.exe"}})");
       }},
      {"receipt extra key",
       [](const fs::path& r) {
         // The known fields are all correct, so the receipt has to be rejected for the unknown key
         // "x".
         write_file(
             r, ".norva-runtime.json",
             R"({"schemaVersion":1,"build":{"version":"1.4.0","buildId":"b140","relativeDir":"versions/b140","entrypoint":"bin/Quillet.exe"},"x":1})");
       }},
      {"receipt of 4097 bytes",
       [](const fs::path& r) {
         std::string receipt =
             R"({"schemaVersion":1,"build":{"version":"1.4.0","buildId":"b140","relativeDir":"versions/b140","entrypoint":"bin/Quillet.exe"}})";
         // Spaces after the closing brace are still valid JSON, so the content matches the build
         // and only the length can rule the receipt out.
         write_file(r, ".norva-runtime.json", receipt + std::string(4097 - receipt.size(), ' '));
       }},
      // Copies that cannot even be listed as one are replaced as a whole.
      {"folder with the receipt's name",
       [](const fs::path& r) {
         // The file has to go first, because a folder cannot be made under a name that a file
         // holds.
         ASSERT_TRUE(platform::remove_file(r / ".norva-runtime.json"));
         write_file(r, ".norva-runtime.json/inner", "x");
       }},
#ifndef _WIN32  // twenty thousand files take minutes under Wine
      {"too many files",
       [](const fs::path& r) {
         // The bound is inclusive, so this writes 20,001 empty files on top of those of the
         // package.
         for (int i = 0; i <= 20000; ++i) write_file(r, "logs/" + std::to_string(i), "");
       }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(prepare(build_), "");
    c.damage(app_ / "runtime");
    EXPECT_EQ(prepare(build_), "");
    expect_current(build_);
  }
}

TEST_F(RuntimeTest, LinkInsideTheCopyIsMovedOutWithoutTouchingItsTarget) {
  ASSERT_EQ(prepare(build_), "");
  // The target lies outside the install folder, where neither the move nor the later clean-up has
  // any business.
  write_file(root_, "elsewhere/precious", "keep me");
  if (!make_folder_link(root_ / "elsewhere", app_ / "runtime" / "bin" / "link"))
    GTEST_SKIP() << "this system makes no folder links";
  EXPECT_EQ(prepare(build_), "");
  expect_current(build_);
  EXPECT_EQ(read_file(root_ / "elsewhere" / "precious"), "keep me");
}

TEST_F(RuntimeTest, BuildPathsMustNameAPackageUnderVersions) {
  // Some of these folders do not exist, "other/abc" for one, yet the error is about the shape of
  // the path. So the shape is checked before the disk is asked. The last two name a good package
  // and fail for their entrypoint.
  const std::pair<std::string, std::string> paths[] = {
      {"versions", "bin/Quillet.exe"},
      {"other/abc", "bin/Quillet.exe"},
      {"versions/../abc", "bin/Quillet.exe"},
      {"\\versions\\abc", "bin/Quillet.exe"},
      {"", "bin/Quillet.exe"},
      {"Versions/b140", "bin/Quillet.exe"},
      {"versions/b140", ""},
      {"versions/b140", "../Quillet.exe"},
  };
  for (const auto& [dir, entry] : paths) {
    InstalledBuild build{"1.4.0", "b140", dir, entry};
    EXPECT_EQ(prepare(build), kRuntimeNeedsVersionsPackage) << dir << " " << entry;
  }
  // The lock went with each call.
  auto lock = platform::File::open(app_ / ".runtime.lock", {.access = platform::FileAccess::read_write});
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->try_lock_exclusive());
}

// These paths pass the check on their shape, so what is on disk decides: a plain file, a manifest
// that does not agree with the build, a missing folder, and a link.
TEST_F(RuntimeTest, PackageFolderMustBeReal) {
  write_file(app_, "versions/file", "x");
  InstalledBuild backslash = build_;
  backslash.relativeDir = "versions\\b140";
  InstalledBuild other_id = build_;
  // The folder's manifest still says b140, so the id that was asked for and the id found differ.
  other_id.buildId = "b141";
  const std::pair<InstalledBuild, std::string> cases[] = {
      {{"1.4.0", "b140", "versions/file", "bin/Quillet.exe"}, std::string(kRuntimeInvalidPackageDir)},
      {backslash, std::string(kRuntimePackageDiverged)},
      {other_id, std::string(kRuntimePackageDiverged)},
  };
  for (const auto& [build, error] : cases) EXPECT_EQ(prepare(build), error) << build.relativeDir;

  // Called directly because the kind of the error is what counts, and `prepare` would keep only
  // the text.
  auto absent = prepare_runtime(app_, {"1.4.0", "b150", "versions/b150", "bin/Quillet.exe"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().os_kind(), base::OsErrorKind::not_found);

  // Where links cannot be made this last check is left out, and the ones above still count.
  if (make_folder_link(at(app_, "versions/b140"), at(app_, "versions/linked"))) {
    EXPECT_EQ(prepare({"1.4.0", "b140", "versions/linked", "bin/Quillet.exe"}), kRuntimeRefusedLink);
  }
}

TEST_F(RuntimeTest, SecondProcessHoldingTheLockFailsAtOnce) {
  // The lock has to belong to another process to show that it works between two launchers.
  auto holder = platform::start_process({.program = platform::path_from_utf8(NORVA_PLATFORM_TEST_CHILD),
                                         .arguments = {"hold-lock", platform::path_to_utf8(app_ / ".runtime.lock")},
                                         .stdin_mode = platform::StdioMode::pipe,
                                         .stdout_mode = platform::StdioMode::pipe});
  ASSERT_TRUE(holder) << holder.error().to_string();
  // Waits for the six letters of "locked". Without this the call below could run before the child
  // has the lock, and succeed.
  ASSERT_EQ(holder->stdout_pipe->read_until(6, platform::monotonic_now() + 30s).value_or(""), "locked");
  auto refused = prepare_runtime(app_, build_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_kind(), base::OsErrorKind::lock_violation);
  // The refusal comes before any copy is put in place.
  EXPECT_FALSE(fs::exists(app_ / "runtime"));
  // The end of its input lets the child finish. The wait that follows makes sure its lock is gone
  // before the retry; a timeout and an error both fail it.
  holder->stdin_pipe->close();
  ASSERT_TRUE(holder->process.wait_until(platform::monotonic_now() + 30s).value_or(std::nullopt).has_value());
  EXPECT_EQ(prepare(build_), "");
}

TEST_F(RuntimeTest, PlainFileNamedRuntimeIsNeverMoved) {
  write_file(app_, "runtime", "not a folder");
  EXPECT_EQ(prepare(build_), kRuntimeNotDirectory);
  EXPECT_EQ(read_file(app_ / "runtime"), "not a folder");
  // The stage is already complete with its receipt, so the obstacle is met at publication and the
  // staged work is kept.
  EXPECT_EQ(snapshot(app_ / ".runtime-stage"), expected_runtime(build_));
}

TEST_F(RuntimeTest, FailedPublicationRestoresTheOldCopyByteForByte) {
  ASSERT_EQ(prepare(old_build_), "");
  // Taken once, before the loop: each failed round has to lead back to this same state.
  const auto old_runtime = snapshot(app_ / "runtime");
  // The old copy has 5 files with its receipt, the new one as many: 10 moves.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    std::string error;
    {
      platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(FaultPoint::move, nth, kInjected));
      error = prepare(build_);
    }
    if (error.empty()) {
      EXPECT_EQ(nth, 11);
      break;
    }
    // The error is the plain injected one, without the note about a pending restore, because the
    // move back succeeded.
    EXPECT_EQ(error, base::Error::from_os(kInjected).to_string());
    EXPECT_EQ(snapshot(app_ / "runtime"), old_runtime);
    EXPECT_EQ(snapshot(app_ / ".runtime-stage"), expected_runtime(build_));
    EXPECT_FALSE(fs::exists(app_ / ".runtime-previous"));
    ASSERT_TRUE(runtime_dir_for_build(app_, old_build_));
    // Stops the test if the failures go on, which would otherwise loop forever.
    ASSERT_LT(nth, 20);
  }
  expect_current(build_);
}

TEST_F(RuntimeTest, FailedRestoreKeepsBothScratchFolders) {
  ASSERT_EQ(prepare(old_build_), "");
  // The seventh move (the second file in) fails, and so does the first move back.
  int moves = 0;
  platform::faults::ScopedFaultHook hook([&](FaultPoint point, const fs::path&) -> std::optional<base::OsError> {
    // Other fault points pass through uncounted, or the numbers 7 and 8 would no longer point at
    // moves.
    if (point != FaultPoint::move) return std::nullopt;
    ++moves;
    if (moves == 7 || moves == 8) return kInjected;
    return std::nullopt;
  });
  const std::string injected = base::Error::from_os(kInjected).to_string();
  // Both causes are reported, publication first, then the restore that is still pending.
  EXPECT_EQ(prepare(build_), "publicacao falhou: " + injected + "; restauracao pendente: " + injected);
  EXPECT_TRUE(fs::exists(app_ / ".runtime-stage"));
  EXPECT_TRUE(fs::exists(app_ / ".runtime-previous"));
  // The receipt is last to come in, so it had not arrived when the seventh move failed, and the
  // old one was already out. The mixed folder must not be accepted for either build.
  EXPECT_FALSE(runtime_dir_for_build(app_, build_));
  EXPECT_FALSE(runtime_dir_for_build(app_, old_build_));
}

#ifdef _WIN32
// An older client still running: its open file makes the hold fail before anything moves.
TEST_F(RuntimeTest, FileInUseStopsTheRebuildBeforeAnythingMoves) {
  ASSERT_EQ(prepare(old_build_), "");
  const auto old_runtime = snapshot(app_ / "runtime");
  {
    auto in_use = platform::File::open(app_ / "runtime" / "bin" / "Quillet.exe", {});
    ASSERT_TRUE(in_use);
    // The new stage is built before the hold on the old copy fails, which is why it is found
    // complete below.
    auto refused = prepare_runtime(app_, build_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_kind(), base::OsErrorKind::sharing_violation);
    EXPECT_EQ(snapshot(app_ / "runtime"), old_runtime);
    EXPECT_EQ(snapshot(app_ / ".runtime-stage"), expected_runtime(build_));
    // A current copy is still reused while the client runs.
    EXPECT_EQ(prepare(old_build_), "");
  }
  EXPECT_EQ(prepare(build_), "");
  expect_current(build_);
}
#endif

TEST_F(RuntimeTest, GameFilesAskTheUserToCloseTheGame) {
  EXPECT_TRUE(prepare_game_files(app_, build_));
  auto failed = prepare_game_files(app_, {"1.4.0", "b140", "versions", "bin/Quillet.exe"});
  ASSERT_FALSE(failed);
  // The advice to close the game is put before the cause, and the cause stays readable after it.
  EXPECT_EQ(failed.error().to_string(),
            "nao foi possivel preparar os arquivos do jogo; feche o Tovrel e tente novamente: runtime exige um pacote "
            "dentro de versions");
}

TEST_F(RuntimeTest, ReceiptMatchesOnlyAPlainSmallFileForTheBuild) {
  ASSERT_EQ(prepare(build_), "");
  EXPECT_TRUE(runtime_receipt_matches(app_ / "runtime", build_));
  EXPECT_FALSE(runtime_receipt_matches(app_ / "runtime", old_build_));
  ASSERT_TRUE(platform::remove_file(app_ / "runtime" / ".norva-runtime.json"));
  // The name now exists again, but as a folder, which must count as no match.
  make_dir(app_, "runtime/.norva-runtime.json");
  EXPECT_FALSE(runtime_receipt_matches(app_ / "runtime", build_));
  // The root holds "app" but no "runtime", so the lookup fails with the system's own error instead
  // of kRuntimeNotPrepared.
  auto missing = runtime_dir_for_build(root_, build_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_kind(), base::OsErrorKind::not_found);
}

}  // namespace
}  // namespace norva::launcher
