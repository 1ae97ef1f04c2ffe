// The launcher's self-update against the local release world: the control plane offers a launcher
// build, the CDN serves a package holding a copy of the fake launcher with a chosen "--selfcheck"
// answer, and a stand-in file plays the running executable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/crypto/crypto.h"
#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "launcher/src/install/self_update.h"
#include "norva/build_config.h"
#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/test_support.h"
#include "testing/fake_launcher/fake_launcher_patch.h"
#include "testing/network/launcher_package.h"
#include "testing/network/release_world_fixture.h"
#include "testing/release_world/world_client.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::FakeLauncherAnswer;

// Drives the launcher's self-update from the evaluate answer to the swapped executable and checks
// what each outcome leaves on disk. serve_package() patches the fake launcher, zips it and returns
// the matching artifact; offer() scripts that artifact into the control plane's answer; update()
// then runs the real code. The order matters, because the artifact's hash and size come from the
// finished ZIP. Tests that loop over cases share one fixture, so a case that changes the
// executable has to be undone before the next one. Results are compared as text through
// error_of(), and files through read_bytes().
const std::string kEvaluatePath = "/v1/client-releases/evaluate";
const std::string kNewBuild = "windows-x86_64-ambervoltic-beta-launcher-0.0.9-aaaaaaaaaaaa";
const std::string kEntrypoint = "bin/Tovrel Launcher.exe";
const std::string kFormerLauncher = "the former launcher";
// Wrong output, a nonzero exit code and a hang at the deadline all end in this one message, so the
// tests tell these causes apart by how they build the package.
const std::string kRefused = "candidato de launcher reprovou no selfcheck e nao sera ativado";

// Gives "<absent>" for a file that cannot be opened, so a missing file and an empty one compare
// differently and absence can be checked with a plain EXPECT_EQ.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps Windows from turning "\n" into "\r\n", which would change the ZIP's bytes
// after its hash was taken.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string selfcheck_line(const std::string& build) { return "norva-ambervoltic-launcher-selfcheck-ok " + build + "\n"; }

// The defaults describe a package that passes; a test overrides the one field it is about.
// `entrypoint` goes into the manifest alone, while the program is packed at kEntrypoint, so
// another value makes the manifest point away from the real file.
struct PackagePlan {
  FakeLauncherAnswer answer{selfcheck_line(kNewBuild)};
  std::string component = "launcher";
  std::string entrypoint = kEntrypoint;
  std::string version = "0.0.1";  // lower than the running launcher's: versions are never compared
};

class LauncherSelfUpdateTest : public testing_support::ReleaseClientTest {
 protected:
  void SetUp() override {
    ReleaseClientTest::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so without this check the rest
    // would run on a half-built world.
    if (HasFatalFailure()) return;

    // A fresh name for each test keeps parallel or aborted runs from seeing each other's files.
    // Data and install folders are siblings, so staging and swapping happen in different places.
    dir_ = fs::temp_directory_path() / base::new_prefixed_id("norva-selfup");
    launcher_root_ = dir_ / "data" / "launcher";
    ASSERT_TRUE(platform::create_directories(launcher_root_));
    ASSERT_TRUE(platform::create_directories(dir_ / "install"));
    executable_ = dir_ / "install" / "Tovrel Launcher.exe";
    write_bytes(executable_, kFormerLauncher);
    // Must come before the first update() call. The override lives outside the fixture, which is
    // why TearDown has to clear it.
    testing::set_running_executable(executable_);
    // The world reads the package from the build folder, a path of its own file system.
    package_file_ = std::string(NORVA_NETWORK_TEST_DIR) + "/" + base::new_prefixed_id("selfup-package") + ".zip";
  }

  void TearDown() override {
    testing::set_running_executable(std::nullopt);
    // Cleared after every test, including those that did not set it, so the short deadline of the
    // hanging test cannot reach a later one.
    testing::set_selfcheck_deadline(std::nullopt);
    (void)platform::remove_tree(dir_);
    (void)platform::remove_file(platform::path_from_utf8(release_world::host_path(package_file_)));
  }

  // Serves a package built from `plan` and returns its signed artifact.
  UpdateArtifact serve_package(const PackagePlan& plan, const std::string& build = kNewBuild) {
    auto program = testing_support::patch_fake_launcher(read_bytes(platform::path_from_utf8(release_world::host_path(NORVA_FAKE_LAUNCHER_EXE))), plan.answer);
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. On
    // failure an empty program is packed and the test goes on, already marked as failed.
    EXPECT_TRUE(program);
    // The manifest names `build`, while the self-check answer comes from the plan. The two can
    // therefore disagree, which is how a well-formed package ends up with a candidate that names
    // another build.
    const std::string zip = testing_support::stored_zip(
        {{"norva-package.json",
          testing_support::package_manifest_json(plan.component, plan.version, build, plan.entrypoint)},
         {"bin/", ""},
         {kEntrypoint, program.value_or("")}});
    write_bytes(platform::path_from_utf8(release_world::host_path(package_file_)), zip);
    // Hash and size are taken from the very bytes written above, so the download matches its
    // artifact and a refusal comes from a later step: the manifest, the entrypoint, the self-check
    // or the swap.
    UpdateArtifact artifact{plan.version, build, std::string("https://") + config::kCdnHost + "/launcher/package.zip",
                            base::sha256_hex(zip), zip.size()};
    EXPECT_TRUE(world_->script(config::kCdnHost, "/launcher/package.zip", json::array({{{"bodyFile", package_file_}}})));
    return artifact;
  }

  // Scripts one evaluate answer. `allowed` false gives "blocked" even when an artifact is passed,
  // and the artifact still goes into the payload, so a test can show that the launcher leaves it
  // alone.
  void offer(std::optional<UpdateArtifact> artifact, bool allowed = true) {
    // Stays JSON null without an artifact, so the field is present in the payload in both cases.
    json update = nullptr;
    if (artifact)
      update = {{"version", artifact->version},
                {"buildId", artifact->buildId},
                {"url", artifact->url},
                {"sha256", artifact->sha256},
                {"sizeBytes", artifact->sizeBytes}};
    // "$now" and "$request" are placeholders for the world to fill in, so the answer is current
    // and echoes the request it replies to.
    json payload = {{"schemaVersion", 1},
                    {"issuedAt", "$now"},
                    {"validUntil", "$now+3600"},
                    {"offlineValidUntil", "$now+86400"},
                    {"request", "$request"},
                    {"policy", nullptr},
                    {"decision", !allowed ? "blocked" : artifact ? "update_available" : "allow"},
                    {"reason", "launcher"},
                    {"allowed", allowed},
                    {"enforced", false},
                    {"rolloutBucket", nullptr},
                    {"updateArtifact", update},
                    {"fallbackArtifact", nullptr}};
    ASSERT_TRUE(world_->script(config::kApiHost, kEvaluatePath, json::array({{{"envelope", {{"payload", payload}}}}})));
  }

  base::Result<std::optional<LauncherUpdate>> update() {
    return self_update_launcher(*clients_, *keys_, "install_abcdefghijklmnop", launcher_root_);
  }
  // Folds the three outcomes into one string: the error text, "nothing" for success without an
  // update, or "updated to " and the build id. One comparison then checks both the kind of outcome
  // and its detail.
  std::string error_of(const base::Result<std::optional<LauncherUpdate>>& r) {
    if (!r) return r.error().to_string();
    return *r ? "updated to " + (*r)->buildId : "nothing";
  }
  // replace_extension adds the missing dot, so "old.exe" turns "Tovrel Launcher.exe" into "Tovrel
  // Launcher.old.exe" in the same folder.
  fs::path companion(const char* extension) const {
    fs::path p = executable_;
    p.replace_extension(extension);
    return p;
  }
  fs::path area() const { return launcher_root_ / "self-update"; }
  // A folder that cannot be listed gives an empty list, just as an empty folder does.
  std::vector<std::string> area_entries() const {
    std::vector<std::string> names;
    auto entries = platform::list_directory(area());
    if (entries)
      for (const auto& e : *entries) names.push_back(platform::path_to_utf8(e.name));
    return names;
  }
  size_t cdn_requests() { return world_->requests_for(config::kCdnHost, "/launcher/package.zip")->size(); }

  fs::path dir_;
  fs::path launcher_root_;
  fs::path executable_;
  std::string package_file_;
};

// Each case drops one condition for an update: permission, an artifact, or a build id other than
// the running one. Both entry points are run, as the silent outcome of one does not prove the
// other silent.
TEST_F(LauncherSelfUpdateTest, NoApplicableOfferChangesNothingAndPrintsNothing) {
  struct Case {
    const char* name;
    bool allowed;
    bool with_artifact;
    std::string build;
  } cases[] = {
      {"not allowed", false, true, kNewBuild},
      {"no artifact", true, false, kNewBuild},
      {"the running build", true, true, config::kLauncherBuildIdentity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(world_->reset());
    // The package is served even when it is not offered, so zero CDN requests show that the
    // launcher chose not to fetch it, not that there was nothing to fetch.
    UpdateArtifact artifact = serve_package({}, c.build);
    offer(c.with_artifact ? std::optional(artifact) : std::nullopt, c.allowed);
    EXPECT_EQ(error_of(update()), "nothing");
    ::testing::internal::CaptureStderr();
    try_self_update_launcher(*clients_, *keys_, "install_abcdefghijklmnop", launcher_root_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cdn_requests(), 0u);
    EXPECT_EQ(read_bytes(executable_), kFormerLauncher);
    // The staging area must not exist at all here: the decision falls before anything is created
    // on disk.
    EXPECT_FALSE(platform::symlink_status(area()));
  }
}

TEST_F(LauncherSelfUpdateTest, AsksAboutTheLauncherComponentWithItsOwnIdentity) {
  offer(std::nullopt);
  ASSERT_EQ(error_of(update()), "nothing");
  auto seen = world_->requests_for(config::kApiHost, kEvaluatePath);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  // The body is compared as text, so field order and spacing count as well as values. A new or
  // reordered field in the request fails here.
  EXPECT_EQ((*seen)[0]["body"],
            std::string(R"({"productId":"norva-ambervoltic","component":"launcher","platform":"windows",)") +
                R"("arch":"x86_64","channel":"beta","currentVersion":"0.1.0","buildId":")" +
                config::kLauncherBuildIdentity + R"(","installationId":"install_abcdefghijklmnop"})");
}

// A lower version under another build id is swapped in; leftovers of an earlier failed swap are
// replaced. Afterwards "old.exe" holds the former launcher and the executable's path the new one.
TEST_F(LauncherSelfUpdateTest, SwapsInTheCheckedCandidate) {
  for (bool leftovers : {false, true}) {
    SCOPED_TRACE(leftovers ? "with leftovers" : "clean");
    // The first round leaves the new launcher at this path and the former one in "old.exe"; both
    // are put back so that the second round starts from the same point.
    write_bytes(executable_, kFormerLauncher);
    (void)platform::remove_file(companion("old.exe"));
    if (leftovers) {
      // Contents unlike either launcher show whether the swap replaced these files or left them:
      // "stale old" must become the former launcher's bytes.
      write_bytes(companion("new.exe"), "stale new");
      write_bytes(companion("old.exe"), "stale old");
    }
    offer(serve_package({}));
    auto r = update();
    // ASSERT, because the next line dereferences both the result and the optional inside it.
    ASSERT_EQ(error_of(r), "updated to " + kNewBuild);
    EXPECT_EQ((*r)->executablePath, executable_);
    EXPECT_EQ(read_bytes(companion("old.exe")), kFormerLauncher);
    EXPECT_EQ(read_bytes(companion("new.exe")), "<absent>");
    EXPECT_FALSE(platform::symlink_status(area()));

    // The executable's path now starts the new launcher.
    auto started = platform::start_process({.program = executable_,
                                            .arguments = {"--selfcheck"},
                                            .stdin_mode = platform::StdioMode::null,
                                            .stdout_mode = platform::StdioMode::pipe,
                                            .stderr_mode = platform::StdioMode::null});
    ASSERT_TRUE(started) << started.error().to_string();
    // Output is read before the wait: a child blocked on a full pipe would not exit. The read has
    // its own deadline, so a silent child fails the test and does not stall it.
    auto out = started->stdout_pipe->read_until(4096, platform::monotonic_now() + std::chrono::seconds(60));
    auto code = started->process.wait();
    ASSERT_TRUE(out && code);
    EXPECT_EQ(*out, selfcheck_line(kNewBuild));
    EXPECT_EQ(*code, 0u);
  }
}

// Checks the exact stderr text of the wrapper, which returns no result to inspect: one line for an
// applied update, one for a refusal with the underlying error inside it.
TEST_F(LauncherSelfUpdateTest, TryReportsTheAppliedUpdateAndTheDeferredOne) {
  offer(serve_package({}));
  ::testing::internal::CaptureStderr();
  try_self_update_launcher(*clients_, *keys_, "install_abcdefghijklmnop", launcher_root_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "launcher atualizado para " + kNewBuild + "; sera usado na proxima abertura\n");

  // The first update put the fake launcher here. Without this reset the last check could not tell
  // a launcher left alone from one replaced again.
  write_bytes(executable_, kFormerLauncher);
  // The second value of the answer is the exit code: the printed line is right, and the 1 alone
  // causes the refusal.
  offer(serve_package({.answer = {selfcheck_line(kNewBuild), 1}}));
  ::testing::internal::CaptureStderr();
  try_self_update_launcher(*clients_, *keys_, "install_abcdefghijklmnop", launcher_root_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "auto-update do launcher adiado: " + kRefused + "\n");
  EXPECT_EQ(read_bytes(executable_), kFormerLauncher);
}

// The candidate must name exactly the offered build; anything else would be offered, fetched and
// refused again at every start instead of looping through relaunches.
TEST_F(LauncherSelfUpdateTest, RefusedSelfChecksLeaveTheLauncherAndRemoveTheArea) {
  const std::string token = "norva-ambervoltic-launcher-selfcheck-ok";
  // Several cases contain the right line, so a looser match would accept them: a prefix test would
  // pass the id ending in "x" and the doubled line, and trimming leading blanks would pass the one
  // after "\n".
  struct Case {
    const char* name;
    FakeLauncherAnswer answer;
  } cases[] = {
      {"another identity after the token", {selfcheck_line(config::kLauncherBuildIdentity)}},
      {"the right line, exit code 1", {selfcheck_line(kNewBuild), 1}},
      {"the token alone", {token + "\n"}},
      {"nothing printed", {""}},
      {"the line twice", {selfcheck_line(kNewBuild) + selfcheck_line(kNewBuild)}},
      {"a blank line before", {"\n" + selfcheck_line(kNewBuild)}},
      {"the build id with a suffix", {token + " " + kNewBuild + "x\n"}},
  };
  // No reset between rounds is needed, since every case has to leave the executable and its folder
  // as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(serve_package({.answer = c.answer}));
    EXPECT_EQ(error_of(update()), kRefused);
    EXPECT_FALSE(platform::symlink_status(area()));
    EXPECT_EQ(read_bytes(executable_), kFormerLauncher);
    EXPECT_EQ(read_bytes(companion("new.exe")), "<absent>");
    EXPECT_EQ(read_bytes(companion("old.exe")), "<absent>");
  }
}

// The three accepted forms are no ending, "\n" and "\r\n". Together with the refused cases above,
// this bounds how far the comparison may bend: one line ending at the end and nothing else.
TEST_F(LauncherSelfUpdateTest, AcceptedLineEndings) {
  const std::string line = "norva-ambervoltic-launcher-selfcheck-ok " + kNewBuild;
  for (const std::string& output : {line, line + "\n", line + "\r\n"}) {
    SCOPED_TRACE(output);
    write_bytes(executable_, kFormerLauncher);
    offer(serve_package({.answer = {output}}));
    EXPECT_EQ(error_of(update()), "updated to " + kNewBuild);
  }
}

// The deadline is shortened here; the candidate would otherwise print the right line and hang.
TEST_F(LauncherSelfUpdateTest, HangingCandidateIsKilledAtTheDeadline) {
  const fs::path starts = dir_ / "starts.txt";
  // Set in this process so that the candidate inherits it and records its process id in the file.
  // It is reset right after the update, before a failing ASSERT could leave the test.
  ASSERT_TRUE(platform::set_environment_variable("NORVA_FAKE_LAUNCHER_STARTS", platform::path_to_utf8(starts)));
  testing::set_selfcheck_deadline(std::chrono::seconds(3));
  // The line and the exit code 0 are right; the third value makes the candidate hang, so the
  // deadline is the one reason left for the refusal.
  offer(serve_package({.answer = {selfcheck_line(kNewBuild), 0, true}}));
  auto r = update();
  (void)platform::set_environment_variable("NORVA_FAKE_LAUNCHER_STARTS", "");
  EXPECT_EQ(error_of(r), kRefused);
  EXPECT_FALSE(platform::symlink_status(area()));
  EXPECT_EQ(read_bytes(executable_), kFormerLauncher);
  const std::string pid = read_bytes(starts);
  // std::stoul below throws on an empty string, so a missing id has to stop the test here with a
  // readable failure.
  ASSERT_FALSE(pid.empty());
  // Gone, or (Windows keeps an ended process's id a while) ended.
  if (auto child = platform::open_process(static_cast<uint32_t>(std::stoul(pid)))) {
    // A deadline of now makes this a poll. An inner nullopt means the process is still running,
    // and an error is folded into the same value, so both fail the check.
    EXPECT_TRUE(child->wait_until(platform::monotonic_now()).value_or(std::nullopt).has_value())
        << "the self-check candidate outlived its check";
  }
}

// These packages are refused before their program is run. Unlike after a failed self-check, the
// area itself stays, but nothing of the package may be left in it.
TEST_F(LauncherSelfUpdateTest, StagingRefusalsKeepOnlyAnEmptyArea) {
  struct Case {
    const char* name;
    // "missing file" and "a folder" are well-formed relative paths, so they pass the path check
    // and fail at the lookup: the ZIP holds no "bin/Other.exe", and "bin" is a folder entry.
    PackagePlan plan;
    std::string error;
  } cases[] = {
      {"client component", {.component = "client"}, "manifesto interno nao corresponde ao artefato assinado"},
      {"parent component", {.entrypoint = "../Tovrel Launcher.exe"},
       "entrypoint do pacote do launcher nao e um caminho seguro"},
      {"root", {.entrypoint = "/bin/Tovrel Launcher.exe"}, "entrypoint do pacote do launcher nao e um caminho seguro"},
      {"drive", {.entrypoint = "C:/bin/Tovrel Launcher.exe"},
       "entrypoint do pacote do launcher nao e um caminho seguro"},
      {"empty", {.entrypoint = ""}, "entrypoint do pacote do launcher nao e um caminho seguro"},
      {"missing file", {.entrypoint = "bin/Other.exe"}, "pacote do launcher nao contem o executavel declarado"},
      {"a folder", {.entrypoint = "bin"}, "pacote do launcher nao contem o executavel declarado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The odd value sits in the manifest inside a correctly hashed ZIP, so the download passes and
    // the refusal comes from reading the manifest.
    offer(serve_package(c.plan));
    EXPECT_EQ(error_of(update()), c.error);
    EXPECT_EQ(area_entries(), std::vector<std::string>{});
    EXPECT_EQ(read_bytes(executable_), kFormerLauncher);
  }
}

// The client writes in the launcher's folder: whatever stands at the area's name goes, and the
// candidate is staged, checked and swapped in from a folder of the launcher's own.
TEST_F(LauncherSelfUpdateTest, WhateverStandsAtTheAreaGivesWayToAFolderOfItsOwn) {
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* name;
    // Returns false where the obstacle cannot be made, for instance on a system without folder
    // links; that case is then skipped and not counted as a failure.
    std::function<bool()> plant;
  } cases[] = {
      {"a file", [&] { return base::replace_file_atomically(area(), "a file where the area belongs").has_value(); }},
      {"a link to a folder elsewhere", [&] { return platform::test::make_folder_link(elsewhere, area()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(executable_, kFormerLauncher);
    (void)platform::remove_tree(area());
    ASSERT_TRUE(platform::create_directories(elsewhere));
    // The bait shows both kinds of damage through the link: a recursive removal would delete it,
    // and staging would put other names beside it.
    write_bytes(elsewhere / "bait", "keep");
    if (!c.plant()) {
      std::printf("%s: not made here\n", c.name);
      continue;
    }
    offer(serve_package({}));
    EXPECT_EQ(error_of(update()), "updated to " + kNewBuild);
    EXPECT_EQ(read_bytes(companion("old.exe")), kFormerLauncher);
    std::vector<std::string> left;
    // A folder that is gone or cannot be listed gives an empty list, which differs from {"bait"}
    // and fails the check below.
    for (const auto& entry : platform::list_directory(elsewhere).value_or(std::vector<platform::DirEntry>{}))
      left.push_back(platform::path_to_utf8(entry.name));
    EXPECT_EQ(left, std::vector<std::string>{"bait"}) << "staged or removed through the link";
    EXPECT_EQ(read_bytes(elsewhere / "bait"), "keep");
    EXPECT_FALSE(platform::symlink_status(area()));
    (void)platform::remove_tree(elsewhere);
  }
}

TEST_F(LauncherSelfUpdateTest, AreaThatCannotBeCreated) {
  // Refuses creation of the area alone, so setup and the served package are unaffected. The hook
  // lasts until the end of the test.
  platform::faults::ScopedFaultHook refused(platform::faults::fail_at(
      platform::faults::FaultPoint::create, area(), base::OsError{5, base::OsErrorKind::access_denied, "refused"}));
  offer(serve_package({}));
  const std::string error = error_of(update());
  EXPECT_NE(error.find("nao foi possivel criar a area de auto-update: "), std::string::npos) << error;
  // The area is created before the download starts, so a refusal there costs no transfer.
  EXPECT_EQ(cdn_requests(), 0u);
}

// A failed move inside the swap: parking leaves the executable as it was; activation puts the
// parked launcher back. The copy under "new.exe" stays for the next update to delete.
TEST_F(LauncherSelfUpdateTest, SwapFailuresKeepTheFormerLauncherInPlace) {
  struct Case {
    const char* name;
    // The swap makes two moves, told apart by their source: the executable to "old.exe", then
    // "new.exe" to the executable's path.
    fs::path failing_source;
    std::string error_start;
  } cases[] = {
      {"parking", executable_, "nao foi possivel estacionar o launcher atual: "},
      {"activation", companion("new.exe"), "nao foi possivel ativar o launcher novo: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(serve_package({}));
    std::string error;
    {
      platform::faults::ScopedFaultHook hook([&](platform::faults::FaultPoint point, const fs::path& path) {
        std::optional<base::OsError> refusal;
        // Matching the source path lets the rollback through: after a refused activation the
        // parked launcher moves back from "old.exe", which is not the failing source.
        if (point == platform::faults::FaultPoint::move && path == c.failing_source)
          refusal = base::OsError{5, base::OsErrorKind::access_denied, "Access is denied."};
        return refusal;
      });
      // Runs inside the block so that the hook is gone before the checks and the cleanup.
      error = error_of(update());
    }
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_TRUE(error.ends_with("Access is denied. (os error 5)")) << error;
    EXPECT_EQ(read_bytes(executable_), kFormerLauncher);
    EXPECT_NE(read_bytes(companion("new.exe")), "<absent>");
    // Absent for two reasons: a refused parking never made it, and after a refused activation it
    // was moved back to the executable's path.
    EXPECT_EQ(read_bytes(companion("old.exe")), "<absent>");
    (void)platform::remove_file(companion("new.exe"));
  }
}

}  // namespace
}  // namespace norva::launcher
