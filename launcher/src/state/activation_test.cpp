/*
 * Runs `begin_activation`, `confirm_activation` and `rollback_activation` on small states and
 * compares the whole state afterwards, so a field changed by accident fails too. The table takes
 * one step from a given state per row. The tests after it chain several calls on one state, to
 * follow the previous build and the confirmed content digest across activations.
 */
#include "launcher/src/state/activation.h"

#include <gtest/gtest.h>

namespace norva::launcher {
namespace {

// For "x" this gives version "1.0.0-x" and folder "versions/x"; the entrypoint is the same for
// every build.
InstalledBuild build(const char* id) { return {std::string("1.0.0-") + id, id, std::string("versions/") + id, "q.exe"}; }
const InstalledBuild x = build("x"), y = build("y"), z = build("z"), w = build("w");

// `op` picks the call, and the begin steps use fixed boot tokens that the expected states repeat.
// A confirm row without `error` has to succeed; a rollback row without `returned` has to give
// nothing.
struct Step {
  const char* name;
  LauncherState from;
  enum { begin_y, begin_z, confirm, rollback } op;
  LauncherState to;
  std::optional<InstalledBuild> returned = std::nullopt;  // rollback only
  const char* error = nullptr;                            // confirm only
};

// The optional fields not set here stay empty, so the expected states also say that a step filled
// none of them.
LauncherState state(std::optional<InstalledBuild> active, std::optional<PendingActivation> pending,
                    std::optional<InstalledBuild> last_good = std::nullopt) {
  LauncherState s;
  s.installationId = "install_fixed";
  s.active = std::move(active);
  s.pending = std::move(pending);
  s.lastGood = std::move(last_good);
  return s;
}

// Both digests are empty, just as `begin_activation` leaves them.
PendingActivation pending(const InstalledBuild& candidate, std::optional<InstalledBuild> previous, const char* token) {
  return {candidate, std::move(previous), token, std::nullopt, std::nullopt};
}

TEST(Activation, TransitionTable) {
  const std::vector<Step> steps = {
      {"begin from a confirmed build", state(x, {}, x), Step::begin_y, state(y, pending(y, x, "boot_y"), x)},
      {"begin again keeps the first previous", state(y, pending(y, x, "boot_y")), Step::begin_z,
       state(z, pending(z, x, "boot_z"))},
      {"confirm", state(y, pending(y, x, "boot_y")), Step::confirm, state(y, {}, y)},
      {"rollback", state(y, pending(y, x, "boot_y")), Step::rollback, state(x, {}, x), x},
      {"begin on a fresh state", state({}, {}), Step::begin_y, state(y, pending(y, {}, "boot_y"))},
      {"rollback without previous", state(y, pending(y, {}, "boot_y"), w), Step::rollback, state({}, {}, w)},
      {"confirm after the active build changed", state(w, pending(y, x, "boot_y"), x), Step::confirm,
       state(w, {}, x), {}, "estado ativo divergiu da ativacao pendente"},
      {"confirm with no active build", state({}, pending(y, x, "boot_y")), Step::confirm, state({}, {}), {},
       "estado ativo divergiu da ativacao pendente"},
      {"confirm with nothing pending", state(x, {}, x), Step::confirm, state(x, {}, x), {},
       "nao existe ativacao pendente"},
      {"rollback with nothing pending", state(x, {}, w), Step::rollback, state(x, {}, w)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    LauncherState s = step.from;
    switch (step.op) {
      case Step::begin_y: begin_activation(s, y, "boot_y"); break;
      case Step::begin_z: begin_activation(s, z, "boot_z"); break;
      case Step::rollback: EXPECT_EQ(rollback_activation(s), step.returned); break;
      case Step::confirm: {
        auto r = confirm_activation(s);
        if (step.error) {
          // An assertion, because `error()` may only be read from a failed result; it ends the
          // whole test, later rows included.
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().to_string(), step.error);
        } else {
          EXPECT_TRUE(r);
        }
        break;
      }
    }
    // Also reached after a refused confirm: the pending activation has to be gone while `active`
    // and `lastGood` stay as they were.
    EXPECT_EQ(s, step.to);
  }
}

TEST(Activation, ChainedBeginsRollBackToTheFirstPrevious) {
  LauncherState s = state(x, {}, x);
  begin_activation(s, y, "boot_1");
  begin_activation(s, z, "boot_2");
  // The second begin finds y pending and copies its previous build, x. Taking the active build
  // instead would return to y, which was never confirmed.
  EXPECT_EQ(rollback_activation(s), x);
  EXPECT_EQ(s, state(x, {}, x));
}

TEST(Activation, ConfirmedBuildKeepsItsContentDigestUntilTheNextConfirm) {
  LauncherState s = state(x, {}, x);
  begin_activation(s, y, "boot_y");
  // Set by hand, since `begin_activation` takes no digest.
  s.pending->contentSha256 = "digest-y";
  ASSERT_TRUE(confirm_activation(s));
  EXPECT_EQ(s.confirmedContent, (ConfirmedContent{y, "digest-y"}));
  // A rollback puts back the build the digest belongs to.
  begin_activation(s, z, "boot_z");
  s.pending->contentSha256 = "digest-z";
  EXPECT_EQ(rollback_activation(s), y);
  EXPECT_EQ(s.confirmedContent, (ConfirmedContent{y, "digest-y"}));
  // A build whose install recorded nothing leaves nothing recorded.
  begin_activation(s, w, "boot_w");
  // The confirm clears the old digest before it looks for a new one; otherwise y's digest would
  // stay behind with w active.
  ASSERT_TRUE(confirm_activation(s));
  EXPECT_FALSE(s.confirmedContent);
}

}  // namespace
}  // namespace norva::launcher
