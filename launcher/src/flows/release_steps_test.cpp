/*
 * Exercises the shared release steps and the relaunch of an updated launcher, mostly through
 * tables of cases whose names appear in a failure's trace. The simple steps are called directly
 * with hand-built values. The cached-decision tests go through a fixture that signs payloads with
 * its own key, so a case changes the payload first and signs it afterwards; a refusal then comes
 * from the content and not from a broken signature. The progress and relaunch tests use
 * process-wide recorders and hooks, which have to be emptied or reset around each use.
 */
#include "launcher/src/flows/release_steps.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <limits>

#include "base/crypto/crypto.h"
#include "base/time/rfc3339.h"
#include "launcher/src/flows/relaunch.h"

namespace norva::launcher {
namespace {

// Only the build id matters to the selection, so version, digest and size are the same fixed
// values for every artifact made here.
UpdateArtifact artifact(const std::string& build_id) {
  return {"9.9.9", build_id, "https://cdn.tovrel.example/" + build_id + ".zip", std::string(64, 'a'), 10};
}

// The active build is never offered again, and the fallback counts only when the active build is
// blocked. Blocked "A" with update "B" and fallback "C" gives B, C; the same offer while allowed
// gives B alone; "B" offered in both places gives a single trial.
TEST(SelectReleaseArtifactsTest, Matrix) {
  struct Case {
    const char* name;
    std::optional<std::string> update;
    std::optional<std::string> fallback;
    bool allowed;
    std::string active;
    // Compared as a whole vector, so the trial order is checked as well as the content.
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
    // A named local on purpose: the selection returns pointers into it, which would dangle if the
    // decision were a temporary.
    DecisionPayload decision;
    decision.allowed = c.allowed;
    // An offer the case leaves out stays an empty optional.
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

// Covers the three special rules: zero expected bytes count as 1, the multiplication saturates
// instead of wrapping, and the result is capped at 100. Thus 1 of 0 is 100 / 1 = 100, and 300 of
// 100 is 300 before the cap.
TEST(DownloadPercentTest, SaturatesAndCaps) {
  // The edge of saturation lies at kMax / 100. That value times 100 is 15 short of kMax, so
  // dividing by kMax gives 0; one more saturates to kMax and gives 1.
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
    // The row has no name, so the two byte counts identify it in a failure.
    EXPECT_EQ(download_percent(c.done, c.expected), c.percent) << c.done << "/" << c.expected;
  }
}

// Both requests carry the launcher's own identity and the installation id; they differ in the
// version and build they name. A bootstrap request uses version 0.0.0 and the placeholder build
// id, so the answer does not depend on what is installed.
TEST(ReleaseRequestTest, ForBuildAndForBootstrap) {
  InstalledBuild build{"1.4.0", "b140", "versions/b140", "Quillet.exe"};
  EXPECT_EQ(release_request_for_build("install_abcdefghijklmnop", build),
            (ReleaseRequest{build_release_identity(), "1.4.0", "b140", "install_abcdefghijklmnop"}));
  EXPECT_EQ(bootstrap_release_request("install_abcdefghijklmnop"),
            (ReleaseRequest{build_release_identity(), "0.0.0", "none-bootstrap", "install_abcdefghijklmnop"}));
}

TEST(OfflineAuthorizationErrorTest, OneMessageWithoutTheOnlineChain) {
  // Two levels, the cause and a context around it, so the test can tell whether the combined error
  // flattens them into text or keeps them as a chain.
  base::Error online("host name not resolved");
  online.context("control plane nao respondeu");
  base::Error combined = offline_authorization_error(online, "autorizacao offline expirada");
  // One level and no system error code: the online failure survives only as words inside the
  // combined message, outermost context first.
  ASSERT_EQ(combined.levels().size(), 1u);
  EXPECT_FALSE(combined.os_error());
  EXPECT_NE(combined.to_string().find("control plane indisponivel (control plane nao respondeu: host name not "
                                      "resolved); cache recusado (autorizacao offline expirada)"),
            std::string::npos)
      << combined.to_string();
}

// The separator stands only between entries: an empty list gives an empty text and a single
// failure has no trailing semicolon.
TEST(JoinFailuresTest, SeparatedBySemicolons) {
  EXPECT_EQ(join_failures({}), "");
  EXPECT_EQ(join_failures({"B: falhou"}), "B: falhou");
  EXPECT_EQ(join_failures({"B: falhou", "C: recusado"}), "B: falhou; C: recusado");
}

#ifndef _WIN32
TEST(ReportDownloadProgressTest, StatusLineAndBarPercent) {
  (void)shared::take_recorded_progress_updates();
  {
    // Earlier tests may have left updates in the shared recorder, so it was drained just before.
    // Opening the window records an update of its own, with -1 in place of a percentage.
    auto window = shared::start_progress_window("Tovrel", "Atualizando...", false);
    report_download_progress report{"1.5.0", &window};
    // Nothing done of nothing expected must read 0%, not divide by zero. The next two calls give
    // 512 × 100 / 1024 = 50 and 4096 × 100 / 1024 = 400, capped at 100.
    report(0, 0);
    report(512, 1024);
    report(4096, 1024);
    shared::close_progress_window(std::move(window));
  }
  // Four entries for one opening and three reports: closing the window must add none.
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
  // Replaces the real process start, so the test sees the program and arguments without launching
  // anything.
  test_hooks::set_relaunch_starter([&](const std::filesystem::path& program, const std::vector<std::string>& args) {
    EXPECT_EQ(program, std::filesystem::path("launcher.exe"));
    seen.push_back(args);
    return base::Result<void>();
  });
  EXPECT_TRUE(relaunch_updated_launcher("launcher.exe", false));
  EXPECT_TRUE(relaunch_updated_launcher("launcher.exe", true));
  // The starter captures `seen` by reference, so it is taken out before the test ends. The start
  // failure test below needs the real start.
  test_hooks::set_relaunch_starter({});
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{}, {"--repair"}}));
}

TEST(RelaunchUpdatedLauncherTest, StartFailureCarriesTheContext) {
  // The parent folder does not exist, so the system itself refuses the start.
  auto r = relaunch_updated_launcher(std::filesystem::temp_directory_path() / "no-such-launcher" / "x.exe", false);
  ASSERT_FALSE(r);
  // The outermost level is the launcher's message; the second check makes sure the underlying
  // cause is still kept beneath it.
  EXPECT_EQ(r.error().levels().front(), "nao foi possivel retomar o launcher atualizado");
  EXPECT_GE(r.error().levels().size(), 2u);
}

// Decisions signed with a key of the test's own, as the control plane would have cached them.
class CachedDecisionTest : public ::testing::Test {
 protected:
  // A fixed seed gives the same Ed25519 key pair in every run. The public half becomes the sole
  // trusted key, under the id "k1" that every envelope names.
  CachedDecisionTest() {
    std::array<uint8_t, 32> seed{}, public_key{};
    seed.fill(0x17);
    crypto_sign_seed_keypair(public_key.data(), secret_.data(), seed.data());
    ReleasePublicKey key;
    std::copy(public_key.begin(), public_key.end(), key.bytes.begin());
    keys_ = TrustedReleaseKeys{{"k1", key}};
  }

  // The signature covers the exact JSON bytes that are then encoded as the payload. Serialising a
  // second time for either one could sign something other than what is sent.
  SignedEnvelope envelope_of(const DecisionPayload& d) const {
    const std::string text = json::to_json(d).value();
    std::array<uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                         secret_.data());
    return SignedEnvelope{1, "k1", base::base64url_encode(std::vector<uint8_t>(text.begin(), text.end())),
                          base::base64url_encode(std::vector<uint8_t>(signature.begin(), signature.end()))};
  }
  // Answers `build` (version `version`) for "install_x", valid offline for a day.
  static DecisionPayload decision_for(const std::string& version, const std::string& build) {
    DecisionPayload d;
    d.schemaVersion = 1;
    d.issuedAt = "2025-01-01T00:00:00Z";
    // Online validity ends after one hour, offline validity after a day. The cases run at 12:00,
    // between the two, so they pass only if the offline end is the one that counts.
    d.validUntil = "2025-01-01T01:00:00Z";
    d.offlineValidUntil = "2025-01-02T00:00:00Z";
    // The build this decision answered, which is not the active one in the tests: the offline
    // rules link the two through the offer or through the rollback.
    d.request = {build_release_identity(), version, build, "install_x"};
    d.decision = "allow";
    d.reason = "scenario";
    d.allowed = true;
    return d;
  }
  static base::Instant at(const char* text) { return base::parse_rfc3339(text).value(); }

  std::array<uint8_t, 64> secret_{};
  TrustedReleaseKeys keys_;
  // The digests differ so that the two packages cannot be taken for each other.
  const UpdateArtifact b110{"1.1.0", "b110", "https://cdn.tovrel.example/b110.zip", std::string(64, 'a'), 10};
  const UpdateArtifact b120{"1.2.0", "b120", "https://cdn.tovrel.example/b120.zip", std::string(64, 'b'), 10};
};

// The decision cached for b100 that offered b110, checked offline for the active build b110.
TEST_F(CachedDecisionTest, VouchesOnlyForTheBuildItOfferedToThisInstallationUntilItsOfflineEnd) {
  // Must match the offered artifact in both version and build id; one case below changes only the
  // version and is refused.
  const InstalledBuild active{"1.1.0", "b110", "versions/b110", "Quillet.exe"};
  // Builds a new payload on each call, so one case's change cannot leak into the next.
  auto cached = [&] {
    DecisionPayload d = decision_for("1.0.0", "b100");
    d.decision = "update_available";
    d.reason = "newer build";
    d.updateArtifact = b110;
    return d;
  };
  const char* const kNotOffered = "a autorizacao offline nao ofereceu a build ativa";
  struct Case {
    const char* name;
    // Edits the payload before it is signed.
    std::function<void(DecisionPayload&)> change;
    const char* now;
    std::string installation;
    const char* refused;  // nullptr: vouches
    bool rollback_boot = false;
  } cases[] = {
      {"offered as the update", [](DecisionPayload&) {}, "2025-01-01T12:00:00Z", "install_x", nullptr, true},
      // b110 may run; b100, which this decision blocked, may not be gone back to.
      {"offered as the fallback of a blocked build",
       [&](DecisionPayload& d) {
         // For blocked b100 the trial order is b120, then b110, so b110 can be active because b120
         // failed to install. The decision vouches for it but grants no return to b100.
         d.decision = "blocked";
         d.allowed = false;
         d.enforced = true;
         d.updateArtifact = b120;
         d.fallbackArtifact = b110;
       },
       "2025-01-01T12:00:00Z", "install_x", nullptr, false},
      {"offered as the update a blocked build requires",
       [&](DecisionPayload& d) {
         // b110 stays the offered update from the base payload; only b100's own permission is
         // withdrawn, and with it the rollback boot.
         d.decision = "update_required";
         d.allowed = false;
         d.enforced = true;
       },
       "2025-01-01T12:00:00Z", "install_x", nullptr, false},
      {"a fallback an allowed build never installs",
       [&](DecisionPayload& d) {
         // The decision still allows b100, so a run would have tried b120 alone. b110 is named in
         // the payload but could not have come from this decision.
         d.updateArtifact = b120;
         d.fallbackArtifact = b110;
       },
       "2025-01-01T12:00:00Z", "install_x", kNotOffered},
      {"another version under the same build id", [](DecisionPayload& d) { d.updateArtifact->version = "1.1.1"; },
       "2025-01-01T12:00:00Z", "install_x", kNotOffered},
      {"nothing offered",
       [](DecisionPayload& d) {
         d.decision = "allow";
         d.updateArtifact.reset();
       },
       "2025-01-01T12:00:00Z", "install_x", kNotOffered},
      {"another installation", [](DecisionPayload&) {}, "2025-01-01T12:00:00Z", "install_y",
       "resposta de release pertence a outra instalacao ou build"},
      {"another product identity", [](DecisionPayload& d) { d.request.identity.channel = "stable"; },
       "2025-01-01T12:00:00Z", "install_x", "resposta de release pertence a outra instalacao ou build"},
      {"past its offline end", [](DecisionPayload&) {}, "2025-01-02T00:00:01Z", "install_x",
       "cache de release expirou; conexao ao control plane e obrigatoria"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionPayload d = cached();
    c.change(d);
    // The envelope is signed here, after the change, so the signature check passes and the case
    // reaches the rule it names.
    auto vouched = cached_decision_vouching_for(keys_, envelope_of(d), c.installation, active, at(c.now));
    if (c.refused) {
      ASSERT_FALSE(vouched);
      EXPECT_EQ(vouched.error().to_string(), c.refused);
      continue;
    }
    ASSERT_TRUE(vouched) << vouched.error().to_string();
    EXPECT_TRUE(vouched->decision.allowed);
    // The signed payload may still offer b120, as in the fallback case. The applied decision must
    // drop it, or the offline run would try to download it.
    EXPECT_TRUE(select_release_artifacts(vouched->decision, active.buildId).empty()) << "nothing more to install";
    EXPECT_EQ(vouched->allowRollbackBoot, c.rollback_boot);
  }

  // Another installation's payload under this decision's signature.
  SignedEnvelope forged = envelope_of(cached());
  DecisionPayload other = cached();
  other.request.installationId = "install_z";
  // Only the payload is swapped; the signature still belongs to the first one. Since the call asks
  // for "install_z", the installation matches, which leaves the signature as the reason to refuse.
  forged.payload = envelope_of(other).payload;
  auto refused = cached_decision_vouching_for(keys_, forged, "install_z", active, at("2025-01-01T12:00:00Z"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "assinatura da politica de release invalida");
}

// The decision cached for b120, whose rollback put b110 back.
TEST_F(CachedDecisionTest, AfterARollbackLetsOnlyTheBuildItPutBackStartUntilItsOfflineEnd) {
  // b110 is the build the rollback put back and b120 the one it took out. The cached decision
  // answers b120, not the build that wants to start.
  const InstalledBuild b110_build{"1.1.0", "b110", "versions/b110", "Quillet.exe"};
  const InstalledBuild b120_build{"1.2.0", "b120", "versions/b120", "Quillet.exe"};
  // The state right after a rollback: the put-back build is active, last good and the rollback's
  // `previous`. The cases break these links one at a time.
  auto rolled_back = [&] {
    LauncherState state;
    state.installationId = "install_x";
    state.active = b110_build;
    state.lastGood = b110_build;
    state.lastRollback = RolledBackActivation{b120_build, b110_build, b120.sha256, 0, std::nullopt};
    return state;
  };
  const char* const kNotAnswered = "a autorizacao offline nao respondeu pela build que o rollback substituiu";
  struct Case {
    const char* name;
    // Takes the state too, because here a refusal can come from the launcher's own record as well
    // as from the decision.
    std::function<void(DecisionPayload&, LauncherState&)> change;
    const char* now;
    const char* refused;  // nullptr: lets b110 start
  } cases[] = {
      {"the rolled-back build's own decision", [](DecisionPayload&, LauncherState&) {}, "2025-01-01T12:00:00Z",
       nullptr},
      {"it did not allow the rolled-back build",
       [](DecisionPayload& d, LauncherState&) {
         // The request still matches b120, so the rollback link holds; it is the missing
         // permission that refuses, with its own text.
         d.decision = "blocked";
         d.allowed = false;
         d.enforced = true;
         d.updateArtifact =
             UpdateArtifact{"1.3.0", "b130", "https://cdn.tovrel.example/b130.zip", std::string(64, 'c'), 10};
       },
       "2025-01-01T12:00:00Z", "a autorizacao offline nao permitia voltar a build anterior"},
      {"no rollback on record", [](DecisionPayload&, LauncherState& s) { s.lastRollback.reset(); },
       "2025-01-01T12:00:00Z", kNotAnswered},
      {"the rollback put back nothing",
       [](DecisionPayload&, LauncherState& s) {
         // Two empty optionals compare equal, so this case makes sure that an absent active build
         // and an absent `previous` do not pass as a match.
         s.lastRollback->previous.reset();
         s.active.reset();
       },
       "2025-01-01T12:00:00Z", kNotAnswered},
      {"another build is active since",
       [&](DecisionPayload&, LauncherState& s) {
         // Active and last good agree with each other here, but not with the build the rollback
         // put back.
         s.active = s.lastGood = InstalledBuild{"1.0.0", "b100", "versions/b100", "Quillet.exe"};
       },
       "2025-01-01T12:00:00Z", kNotAnswered},
      {"the put-back build is active but not the last good",
       [&](DecisionPayload&, LauncherState& s) { s.lastGood = b120_build; }, "2025-01-01T12:00:00Z", kNotAnswered},
      {"it answered another build", [](DecisionPayload& d, LauncherState&) { d.request.buildId = "b130"; },
       "2025-01-01T12:00:00Z", kNotAnswered},
      {"it answered another version of the build",
       [](DecisionPayload& d, LauncherState&) { d.request.currentVersion = "1.2.1"; }, "2025-01-01T12:00:00Z",
       kNotAnswered},
      {"another installation", [](DecisionPayload& d, LauncherState&) { d.request.installationId = "install_y"; },
       "2025-01-01T12:00:00Z", "resposta de release pertence a outra instalacao ou build"},
      {"past its offline end", [](DecisionPayload&, LauncherState&) {}, "2025-01-02T00:00:01Z",
       "cache de release expirou; conexao ao control plane e obrigatoria"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionPayload d = decision_for("1.2.0", "b120");
    LauncherState state = rolled_back();
    c.change(d, state);
    // The installation comes from the state, so the mismatch case changes the decision's id
    // instead.
    auto returned = cached_decision_after_rollback(keys_, envelope_of(d), state, at(c.now));
    if (c.refused) {
      ASSERT_FALSE(returned);
      EXPECT_EQ(returned.error().to_string(), c.refused);
      continue;
    }
    ASSERT_TRUE(returned) << returned.error().to_string();
    EXPECT_TRUE(returned->decision.allowed);
    // The applied decision lets b110 start without offering an artifact, so the run cannot
    // download b120 again.
    EXPECT_TRUE(select_release_artifacts(returned->decision, b110_build.buildId).empty()) << "nothing to install";
  }
}

}  // namespace
}  // namespace norva::launcher
