/*
 * Exercises the small decisions around a launcher release: which artifacts to try, what percentage
 * to show, what a release request contains, how failures are worded and how the updated launcher
 * is restarted. Most cases are pure calls compared with fixed values. The progress and relaunch
 * tests instead observe side effects through process-wide recorders and hooks, so they drain or
 * reset that state themselves.
 */
#include "launcher/src/core/release_steps.h"

#include <gtest/gtest.h>

#include <limits>

#include "launcher/src/core/relaunch.h"

namespace norva::launcher {
namespace {

// Only the build id matters to the selection; the version, hash and size are fixed fillers of a
// plausible shape.
UpdateArtifact artifact(const std::string& build_id) {
  return {"9.9.9", build_id, "https://cdn.tovrel.example/" + build_id + ".zip", std::string(64, 'a'), 10};
}

// The rules pinned here are that a fallback counts only when the active build is blocked, that the
// active build is not offered again, and that a build id appears at most once, with the update
// ahead of the fallback. For example, update B and fallback C on active A give {B} when allowed
// and {B, C} when blocked.
TEST(SelectReleaseArtifactsTest, Matrix) {
  struct Case {
    const char* name;
    std::optional<std::string> update;
    std::optional<std::string> fallback;
    bool allowed;
    std::string active;
    std::vector<std::string> expected;
  } cases[] = {
      {"nothing offered", {}, {}, false, "A", {}},
      {"update newer, allowed", "B", {}, true, "A", {"B"}},
      {"update is the active build, allowed", "A", {}, true, "A", {}},
      {"update is the active build, blocked", "A", {}, false, "A", {}},
      {"fallback ignored while allowed", "B", "C", true, "A", {"B"}},
      {"only a fallback while allowed", {}, "C", true, "A", {}},
      {"update then fallback when blocked", "B", "C", false, "A", {"B", "C"}},
      {"fallback alone when blocked", {}, "C", false, "A", {"C"}},
      {"fallback is the active build", {}, "A", false, "A", {}},
      {"fallback is the active build after an update", "B", "A", false, "A", {"B"}},
      {"same build twice: one trial", "B", "B", false, "A", {"B"}},
      {"update equal to active, other fallback", "A", "C", false, "A", {"C"}},
      {"first run: update then fallback", "B", "C", false, "none-bootstrap", {"B", "C"}},
      {"first run: only a fallback while allowed", {}, "C", true, "none-bootstrap", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh decision per case keeps an artifact from one row out of the next; an absent id
    // leaves its optional empty.
    DecisionPayload decision;
    decision.allowed = c.allowed;
    if (c.update) decision.updateArtifact = artifact(*c.update);
    if (c.fallback) decision.fallbackArtifact = artifact(*c.fallback);
    std::vector<std::string> got;
    for (const UpdateArtifact* a : select_release_artifacts(decision, c.active)) {
      // The list points into the decision, update first.
      EXPECT_TRUE(a == &*decision.updateArtifact || a == &*decision.fallbackArtifact);
      got.push_back(a->buildId);
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Division truncates, so 2 of 3 gives 200 / 3 = 66, and results above 100 are capped. With an
// expected size of 0 the answer is 0 while nothing has arrived and 100 once something has. Near
// the top of the range, kMax / 100 times 100 still falls 15 short of kMax and gives 0, while one
// more byte saturates and gives 1.
TEST(DownloadPercentTest, SaturatesAndCaps) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t done, expected;
    uint8_t percent;
  } cases[] = {
      {0, 100, 0},      {1, 100, 1},       {50, 100, 50},       {99, 100, 99},     {100, 100, 100},
      {1, 3, 33},       {2, 3, 66},        {300, 100, 100},     {0, 0, 0},         {1, 0, 100},
      {kMax, kMax, 1},  // d × 100 saturates to the largest value, which divided by itself is 1
      {kMax / 100, kMax, 0},
      {kMax / 100 + 1, kMax, 1},
      {kMax, 1, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_percent(c.done, c.expected), c.percent) << c.done << "/" << c.expected;
  }
}

// Both requests carry the identity of the running launcher. Without an installed build, version
// 0.0.0 and the id none-bootstrap stand in for the missing one.
TEST(ReleaseRequestTest, ForBuildAndForBootstrap) {
  InstalledBuild build{"1.4.0", "b140", "versions/b140", "Quillet.exe"};
  EXPECT_EQ(release_request_for_build("install_abcdefghijklmnop", build),
            (ReleaseRequest{build_release_identity(), "1.4.0", "b140", "install_abcdefghijklmnop"}));
  EXPECT_EQ(bootstrap_release_request("install_abcdefghijklmnop"),
            (ReleaseRequest{build_release_identity(), "0.0.0", "none-bootstrap", "install_abcdefghijklmnop"}));
}

TEST(OfflineAuthorizationErrorTest, OneMessageWithoutTheOnlineChain) {
  base::Error online("host name not resolved");
  online.context("control plane nao respondeu");
  base::Error combined = offline_authorization_error(online, "autorizacao offline expirada");
  // The online error's two levels are folded into the text of a single level, so the combined
  // error starts a new chain and carries no OS error code.
  ASSERT_EQ(combined.levels().size(), 1u);
  EXPECT_FALSE(combined.os_error());
  EXPECT_NE(combined.to_string().find("control plane indisponivel (control plane nao respondeu: host name not "
                                      "resolved); cache recusado (autorizacao offline expirada)"),
            std::string::npos)
      << combined.to_string();
}

TEST(JoinFailuresTest, SeparatedBySemicolons) {
  EXPECT_EQ(join_failures({}), "");
  EXPECT_EQ(join_failures({"B: falhou"}), "B: falhou");
  EXPECT_EQ(join_failures({"B: falhou", "C: recusado"}), "B: falhou; C: recusado");
}

#ifndef _WIN32
// Updates go to a process-wide recorder, which is drained first so that entries from earlier tests
// cannot appear in the comparison.
TEST(ReportDownloadProgressTest, StatusLineAndBarPercent) {
  (void)shared::take_recorded_progress_updates();
  {
    auto window = shared::start_progress_window("Tovrel", "Atualizando...", false);
    report_download_progress report{"1.5.0", &window};
    report(0, 0);
    report(512, 1024);
    // Four times the expected size works out at 400 percent and is shown as 100.
    report(4096, 1024);
    shared::close_progress_window(std::move(window));
  }
  // The first entry comes from opening the window, with -1 in place of a percentage; the other
  // three match the three reports in order.
  const std::vector<shared::RecordedProgressUpdate> expected = {
      {"Tovrel", "Atualizando...", -1},
      {"Tovrel", "Baixando a versao 1.5.0... 0%", 0},
      {"Tovrel", "Baixando a versao 1.5.0... 50%", 50},
      {"Tovrel", "Baixando a versao 1.5.0... 100%", 100},
  };
  EXPECT_EQ(shared::take_recorded_progress_updates(), expected);
}
#endif

TEST(RelaunchUpdatedLauncherTest, RepairFlagIsTheOnlyArgument) {
  std::vector<std::vector<std::string>> seen;
  // The hook replaces the real process start, so no program runs; it captures `seen` by reference
  // and must not outlive this test.
  test_hooks::set_relaunch_starter([&](const std::filesystem::path& program, const std::vector<std::string>& args) {
    EXPECT_EQ(program, std::filesystem::path("launcher.exe"));
    seen.push_back(args);
    return base::Result<void>();
  });
  EXPECT_TRUE(relaunch_updated_launcher("launcher.exe", false));
  EXPECT_TRUE(relaunch_updated_launcher("launcher.exe", true));
  // Without this reset the next test would call a lambda whose captures are gone, and would not
  // see a real start failure.
  test_hooks::set_relaunch_starter({});
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{}, {"--repair"}}));
}

// The directory does not exist, so the start itself fails. The added context must come first, with
// at least one level for the underlying cause behind it.
TEST(RelaunchUpdatedLauncherTest, StartFailureCarriesTheContext) {
  auto r = relaunch_updated_launcher(std::filesystem::temp_directory_path() / "no-such-launcher" / "x.exe", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().levels().front(), "nao foi possivel retomar o launcher atualizado");
  EXPECT_GE(r.error().levels().size(), 2u);
}

}  // namespace
}  // namespace norva::launcher
