// The renewal of the cached decision at the end of a confirmed run, against the local control
// plane, with the journal on disk and launcher.lock contended by a second process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/time/clock.h"
#include "launcher/src/release/evaluate.h"
#include "launcher/src/release/offline_renewal.h"
#include "launcher/src/release/policy.h"
#include "launcher/src/state/state_journal.h"
#include "norva/build_config.h"
#include "platform/process.h"
#include "platform/test_support.h"
#include "testing/network/release_world_fixture.h"
#include "testing/release_world/world_client.h"

namespace norva::launcher {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks when the renewal asks the control plane for a new decision, what it writes to the
// journal, and when it gives up in favour of another launcher. Each test saves a state, calls the
// renewal with launcher.lock held, then reads the journal from disk again and compares generation
// and state. The renewal lets the lock go for a while, and a hook at that point lets a test act as
// a second launcher. Outcomes show in three places: the text on stderr, the number of requests the
// world saw, and the journal.
const std::string kPath = "/v1/client-releases/evaluate";
const InstalledBuild kB140{"1.4.0", "b140", "versions/b140", "bin/Quillet.exe"};
const InstalledBuild kB130{"1.3.0", "b130", "versions/b130", "bin/Quillet.exe"};

// The same installation id as in committed_state(), so a decision signed for this request fits the
// saved state when the build matches.
ReleaseRequest request_for(const InstalledBuild& build) {
  return {build_release_identity(), build.version, build.buildId, "install_abcdefghijklmnop"};
}

// `decision` sets the dependent fields: "allow" gives allowed true, enforced false and no
// artifact, any other value the reverse with build b150. `request` is either the "$request"
// placeholder for a scripted answer or a concrete request for signed_for().
json payload(std::string_view decision, json request) {
  json artifact = {{"version", "1.5.0"},
                   {"buildId", "b150"},
                   {"url", "https://cdn.norva.test/b150.zip"},
                   {"sha256", std::string(64, 'a')},
                   {"sizeBytes", 1000}};
  return {{"schemaVersion", 1},
          {"issuedAt", "$now"},
          {"validUntil", "$now+3600"},
          {"offlineValidUntil", "$now+86400"},
          {"request", std::move(request)},
          {"policy", nullptr},
          {"decision", decision},
          {"reason", "test"},
          {"allowed", decision == "allow"},
          {"enforced", decision != "allow"},
          {"rolloutBucket", 17},
          {"updateArtifact", decision == "allow" ? json(nullptr) : artifact},
          {"fallbackArtifact", nullptr}};
}

// The state from which a renewal goes ahead: active and last good builds equal, nothing pending,
// no cached decision. Tests change one part of it to reach another path.
LauncherState committed_state() {
  LauncherState s;
  s.installationId = "install_abcdefghijklmnop";
  s.active = kB140;
  s.lastGood = kB140;
  return s;
}

class OfflineRenewalTest : public testing_support::ReleaseClientTest {
 protected:
  void SetUp() override {
    ReleaseClientTest::SetUp();
    if (HasFatalFailure()) return;
    answer({{"envelope", {{"payload", payload("allow", "$request")}}}});
  }
  // The hooks capture locals of the test by reference, so one left set would touch dead objects in
  // the next test.
  void TearDown() override { testing::set_renewal_unlocked_hook({}); }

  void answer(json response) { ASSERT_TRUE(world_->script(config::kApiHost, kPath, json::array({response}))); }
  size_t requests_seen() { return world_->requests_for(config::kApiHost, kPath)->size(); }

  // An envelope the control plane signed for `request`.
  SignedEnvelope signed_for(const ReleaseRequest& request, std::string_view decision = "allow") {
    // Signs directly and not through the evaluate path, so preparing a cached decision does not
    // add to requests_seen().
    auto envelope = world_->sign({{"payload", payload(decision, json::parse(norva::json::to_json(request).value()))}});
    EXPECT_TRUE(envelope) << envelope.error().to_string();
    return read_signed_envelope(envelope->dump()).value();
  }

  // The run's journal on disk, as the run flow left it before the renewal.
  void save(const LauncherState& state) {
    // Opens the journal anew for each save, so the write builds on what is on disk, including what
    // the renewal or a simulated second launcher wrote.
    auto journal = open_state_journal(dir_.path());
    ASSERT_TRUE(journal) << journal.error().to_string();
    ASSERT_TRUE(persist_state(*journal, state));
  }
  StateJournal journal() { return open_state_journal(dir_.path()).value(); }

  std::filesystem::path lock_path() const { return dir_ / "launcher.lock"; }
  // open_always creates the file on first use. The lock belongs to the returned File, so whoever
  // holds that object holds the lock; a lock already taken elsewhere fails the EXPECT.
  platform::File locked_file() {
    auto file = platform::File::open(
        lock_path(), {.access = platform::FileAccess::read_write, .creation = platform::Creation::open_always});
    EXPECT_TRUE(file && file->try_lock_exclusive());
    return std::move(*file);
  }

  // Runs the renewal with the lock held, as the run flow does; returns what it wrote to the error
  // stream and checks that the lock is free again afterwards.
  std::string renew(const LauncherState& state) {
    ::testing::internal::CaptureStderr();
    // The lock is handed over as a temporary, so the test keeps no handle of its own. Taking it
    // again below would fail if the renewal still held it.
    renew_offline_authorization(locked_file(), dir_.path(), state, *clients_, *keys_);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(locked_file().unlock()) << "launcher.lock is released when the renewal returns";
    return err;
  }

  // Verifies against the request for `build`, so a decision signed for another build comes back as
  // error text and not as "allow" or "blocked".
  std::string decision_of(const SignedEnvelope& envelope, const InstalledBuild& build) {
    auto d = verify_signed_envelope(*keys_, envelope, request_for(build), release_clock_now(), true);
    return d ? d->decision : d.error().to_string();
  }

  platform::test::TempDir dir_;
};

const std::string kPostponed = "renovacao da autorizacao offline adiada; abertura confirmada preservada\n";

// Each case removes one reason to renew. The first four have no settled build to ask about; the
// last has a decision that is still good.
TEST_F(OfflineRenewalTest, NothingToRenewStaysOffTheNetworkAndSilent) {
  struct Case {
    const char* name;
    std::function<void(LauncherState&)> change;
  } cases[] = {
      {"no active build", [](LauncherState& s) { s.active.reset(); }},
      {"no last good build", [](LauncherState& s) { s.lastGood.reset(); }},
      {"pending activation",
       [](LauncherState& s) {
         // Active and last good builds still match here, so the pending activation alone has to
         // hold the renewal back.
         s.pending = PendingActivation{kB140, kB130, "boot_token", std::nullopt, std::nullopt};
       }},
      {"last good differs in entrypoint alone", [](LauncherState& s) { s.lastGood->entrypoint = "bin/Other.exe"; }},
      {"cached decision still passes offline",
       [this](LauncherState& s) { s.cachedDecision = signed_for(request_for(kB140)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherState state = committed_state();
    c.change(state);
    save(state);
    // Each save raises the generation, so an equal number afterwards proves that nothing was
    // written, even if the same content had been.
    const uint64_t generation = journal().generation;
    EXPECT_EQ(renew(state), "");
    EXPECT_EQ(requests_seen(), 0u);
    EXPECT_EQ(journal().generation, generation);
  }
}

TEST_F(OfflineRenewalTest, StoresAFreshDecisionWhenTheCacheNoLongerPasses) {
  struct Case {
    const char* name;
    // Without a value the state has no cached decision. With kB130 the cache is validly signed but
    // answers for another build than the active kB140, so it does not pass.
    std::optional<ReleaseRequest> cached_for;
    std::string decision;
  } cases[] = {
      {"no cached decision", std::nullopt, "allow"},
      {"cache for the previous build after an update", request_for(kB130), "allow"},
      {"fresh answer blocked", std::nullopt, "blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also empties the request log, which the count of exactly one request in each round depends
    // on.
    ASSERT_TRUE(world_->reset());
    answer({{"envelope", {{"payload", payload(c.decision, "$request")}}}});
    LauncherState state = committed_state();
    if (c.cached_for) state.cachedDecision = signed_for(*c.cached_for);
    save(state);
    const uint64_t generation = journal().generation;

    EXPECT_EQ(renew(state), "");
    EXPECT_EQ(requests_seen(), 1u);
    StateJournal after = journal();
    // Exactly one write: a second save in the same renewal would give generation + 2.
    EXPECT_EQ(after.generation, generation + 1);
    ASSERT_TRUE(after.state && after.state->cachedDecision);
    EXPECT_EQ(decision_of(*after.state->cachedDecision, kB140), c.decision);
    // Only the cached decision changed: a "blocked" answer is stored, never acted on here.
    LauncherState expected = state;
    // The new envelope cannot be predicted, so it is copied over from the result; the comparison
    // then covers every other field of the state.
    expected.cachedDecision = after.state->cachedDecision;
    EXPECT_EQ(*after.state, expected);
  }
}

// Three ways for the exchange to fail: an error status, a signature that does not verify, and an
// answer that comes too late. All give the same message and leave the journal as it was.
TEST_F(OfflineRenewalTest, FailedExchangePostponesAndWritesNothing) {
  // Shorter than the delay of 5 in the last case, and it keeps that case from waiting for the full
  // default budget.
  clients_->exchangeBudget = 2s;
  const json cases[] = {
      {{"status", 503}},
      {{"envelope", {{"payload", payload("allow", "$request")}, {"corrupt", "signature"}}}},
      {{"delay", 5}, {"envelope", {{"payload", payload("allow", "$request")}}}},  // beyond the budget
  };
  for (const auto& response : cases) {
    SCOPED_TRACE(response.dump());
    answer(response);
    LauncherState state = committed_state();
    save(state);
    const uint64_t generation = journal().generation;
    EXPECT_EQ(renew(state), kPostponed);
    EXPECT_EQ(journal().generation, generation);
  }
}

TEST_F(OfflineRenewalTest, AnotherLauncherHoldingTheLockPostpones) {
  LauncherState state = committed_state();
  save(state);
  const uint64_t generation = journal().generation;
  // Declared outside the hook so that the child, and with it the lock, outlives the hook and is
  // still there when the renewal tries to take the lock back.
  std::optional<platform::StartedProcess> holder;
  testing::set_renewal_unlocked_hook([&] {
    auto started = platform::start_process({.program = platform::test::test_child_path(),
                                            .arguments = {"hold-lock", platform::path_to_utf8(lock_path())},
                                            .stdin_mode = platform::StdioMode::pipe,
                                            .stdout_mode = platform::StdioMode::pipe});
    ASSERT_TRUE(started) << started.error().to_string();
    holder.emplace(std::move(*started));
    // Waits for the child's six-byte "locked" message. Without it the renewal could retake the
    // lock before the child had it, and the test would pass or fail by timing.
    EXPECT_EQ(holder->stdout_pipe->read_until(6, base::monotonic_now() + 30s).value_or(""), "locked");
  });

  ::testing::internal::CaptureStderr();
  // Called directly and not through renew(), whose closing check takes the lock and would fail
  // while the child holds it.
  renew_offline_authorization(locked_file(), dir_.path(), state, *clients_, *keys_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kPostponed);
  // The exchange did take place; its answer is dropped because it cannot be saved without the
  // lock.
  EXPECT_EQ(requests_seen(), 1u);
  EXPECT_EQ(journal().generation, generation);

  // A failed ASSERT inside the hook leaves just the lambda, so the child may not exist here.
  ASSERT_TRUE(holder);
  holder->stdin_pipe->close();
  auto code = holder->process.wait_until(base::monotonic_now() + 30s);
  // The outer check covers a failed wait, the inner one a child still running after 30 seconds.
  ASSERT_TRUE(code && *code);
  EXPECT_EQ(**code, 0u);
}

// The lock is free again when the renewal wants it back, so holding it is not enough: the journal
// must also be unchanged since the lock was let go.
TEST_F(OfflineRenewalTest, JournalChangedWhileUnlockedPostpones) {
  struct Case {
    const char* name;
    std::function<void(LauncherState&)> change;
  } cases[] = {
      {"pending activation saved",
       [](LauncherState& s) {
         s.pending = PendingActivation{kB140, kB130, "boot_token", std::nullopt, std::nullopt};
       }},
      {"cached decision saved", [this](LauncherState& s) { s.cachedDecision = signed_for(request_for(kB140)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherState state = committed_state();
    save(state);
    // Built before the hook runs, so the final comparison has the exact state the second launcher
    // saved.
    LauncherState other = state;
    c.change(other);
    // Another launcher takes the free lock, runs and saves, and lets the lock go again.
    testing::set_renewal_unlocked_hook([&] {
      platform::File lock = locked_file();
      save(other);
    });
    EXPECT_EQ(renew(state), kPostponed);
    StateJournal after = journal();
    // The other launcher's state must survive whole. Saving the renewal's own copy would drop the
    // pending activation in the first case and replace the newer decision in the second.
    EXPECT_EQ(after.state, other);
  }
}

}  // namespace
}  // namespace norva::launcher
