/*
 * Tests how a start settles an activation that an earlier run left pending. SetUp stores a state
 * whose candidate is build_ and whose previous build is previous_. A test then places a boot or
 * stop receipt under the activation's token, or none, and calls confirm_pending_activation. The
 * outcome is read from the state in memory, the journal opened anew, the receipt file and the
 * lines reported.
 */
#include "launcher/src/boot/pending_activation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/boot_report.h"
#include "launcher/src/boot/boot_test_support.h"
#include "launcher/src/state/activation.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

class PendingAtStart : public test::BootFolders {
 protected:
  void SetUp() override {
    BootFolders::SetUp();
    // The sink is a global hook that holds a pointer to this fixture, so TearDown has to replace
    // it before the fixture goes away.
    test_hooks::set_boot_line_sink([this](std::string_view line) { lines_.emplace_back(line); });
    auto journal = open_state_journal(launcher_root_);
    ASSERT_TRUE(journal);
    journal_ = std::move(*journal);
    state_.installationId = "install_abcdefghijklmnop";
    state_.active = previous_;
    state_.lastGood = previous_;
    // The activation is begun and then stored, so the journal on disk looks as it would after a
    // run that ended before settling it.
    begin_activation(state_, build_, std::string(kToken));
    ASSERT_TRUE(persist_state(journal_, state_));
  }
  void TearDown() override {
    test_hooks::set_boot_line_sink({});
    BootFolders::TearDown();
  }
  // Boot and stop receipts share this one path; only their content tells them apart.
  void write_receipt(const std::string& text) {
    test::write_file(launcher_root_, "receipts/" + std::string(kToken) + ".json", text);
  }
  // Gives each case of a loop its own folders and journal. SetUp assigns only some fields of
  // state_, so a test that needs the rest cleared must assign a new LauncherState first.
  void restart() {
    TearDown();
    lines_.clear();
    SetUp();
  }
  bool receipt_exists() { return fs::exists(boot_receipt_path(launcher_root_, kToken)); }
  // Opens the journal again from disk, so a comparison with state_ proves that the change was
  // stored and not just made in memory.
  std::optional<LauncherState> stored() {
    auto reopened = open_state_journal(launcher_root_);
    return reopened ? reopened->state : std::nullopt;
  }

  StateJournal journal_;
  LauncherState state_;
  InstalledBuild previous_{"1.2.2", "build-6", "versions/build-6", "Tovrel.exe"};
  std::vector<std::string> lines_;
};

// pid_member is finished JSON text with its leading comma, such as ,"processId":4242, or empty to
// leave the member out.
std::string receipt(std::string_view token, std::string_view build, std::string pid_member) {
  return "{\"schemaVersion\":1,\"token\":\"" + std::string(token) + "\",\"buildId\":\"" + std::string(build) + "\"" +
         pid_member + "}";
}
std::string stop(uint32_t schema, std::string_view build, uint32_t pid, std::string_view outcome) {
  return "{\"schemaVersion\":" + std::to_string(schema) + ",\"token\":\"" + std::string(kToken) + "\",\"buildId\":\"" +
         std::string(build) + "\",\"processId\":" + std::to_string(pid) + ",\"outcome\":\"" + std::string(outcome) +
         "\"}";
}

TEST_F(PendingAtStart, NothingPendingReadsNothing) {
  // With nothing pending the call returns before it looks at the receipt, so the garbage causes no
  // rollback and the unchanged generation shows that nothing was stored.
  state_.pending.reset();
  const uint64_t generation = journal_.generation;
  write_receipt("garbage");
  ASSERT_TRUE(confirm_pending_activation(journal_, state_));
  EXPECT_EQ(journal_.generation, generation);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(PendingAtStart, ValidBootReceiptCommits) {
  // The process id may be missing from a boot receipt; if it is there, it must not be zero.
  for (std::string pid : {std::string(""), std::string(",\"processId\":4242")}) {
    restart();
    write_receipt(receipt(kToken, build_.buildId, pid));
    const uint64_t generation = journal_.generation;
    ASSERT_TRUE(confirm_pending_activation(journal_, state_));
    EXPECT_FALSE(state_.pending);
    EXPECT_EQ(state_.lastGood, build_);
    // The commit is stored exactly once. The receipt is removed only after that, so a failed write
    // leaves it for the next start.
    EXPECT_EQ(journal_.generation, generation + 1);
    EXPECT_EQ(stored(), state_);
    EXPECT_FALSE(receipt_exists());
    EXPECT_TRUE(lines_.empty());
  }
}

TEST_F(PendingAtStart, AcceptedStopReceiptKeepsItPending) {
  for (std::string_view outcome : {"deferred", "cancelled", "incomplete", "not-started"}) {
    restart();
    write_receipt(stop(2, build_.buildId, 4242, outcome));
    const LauncherState before = state_;
    const uint64_t generation = journal_.generation;
    // Neither the state nor the receipt changes, so a second start finds the same situation and
    // must decide the same way.
    for (int start = 0; start < 2; ++start) {
      ASSERT_TRUE(confirm_pending_activation(journal_, state_));
      EXPECT_EQ(state_, before) << outcome;
      EXPECT_EQ(journal_.generation, generation) << outcome;
      EXPECT_TRUE(receipt_exists());
    }
  }
}

TEST_F(PendingAtStart, AnythingElseRollsBack) {
  // Each receipt breaks one condition: a zero process id, another build, another token, or a boot
  // receipt that is otherwise valid but padded to 4097 bytes. The stop receipts fail on schema 1,
  // process id 0, an outcome outside the accepted four, and another build.
  const std::string cases[] = {
      "",  // no file
      receipt(kToken, build_.buildId, ",\"processId\":0"),
      receipt(kToken, previous_.buildId, ""),
      receipt("boot_BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", build_.buildId, ""),
      receipt(kToken, build_.buildId, "") + std::string(4097 - receipt(kToken, build_.buildId, "").size(), ' '),
      stop(1, build_.buildId, 4242, "deferred"),
      stop(2, build_.buildId, 0, "deferred"),
      stop(2, build_.buildId, 4242, "confirmed"),
      stop(2, previous_.buildId, 4242, "deferred"),
      "{not json",
  };
  for (const std::string& content : cases) {
    restart();
    if (!content.empty()) write_receipt(content);
    ASSERT_TRUE(confirm_pending_activation(journal_, state_)) << content;
    EXPECT_FALSE(state_.pending) << content;
    EXPECT_EQ(state_.active, previous_);
    EXPECT_EQ(stored(), state_);
    EXPECT_EQ(lines_, std::vector<std::string>{"ativacao anterior nao confirmou o boot; rollback para build-6"});
    EXPECT_EQ(receipt_exists(), !content.empty()) << "the file stays";
    lines_.clear();
  }
}

// The settlement cannot tell a build that failed from a launcher or machine that died during its
// boot: only the second such rollback in a row of the same build and package remembers it.
TEST_F(PendingAtStart, RollbackWithoutReceiptRemembersOnlyTheSamePackageTwiceInARow) {
  const std::string digest(64, 'e'), other(64, 'f');
  // The rows build on each other. Package e counts 1, 2, 3 and is remembered from 2 on. Package f
  // starts again at 1, and so does e after it, because only the latest rollback is compared. The
  // confirmed boot ends the row, so the last e is back at 1.
  struct Start {
    std::string package;
    bool confirms;  // its boot receipt is there
    uint32_t in_a_row;
    bool remembered;
  } starts[] = {
      {digest, false, 1, false}, {digest, false, 2, true}, {digest, false, 3, true},
      {other, false, 1, false},  // another package starts a row of its own and forgets nothing
      {digest, false, 1, false}, {digest, true, 0, false},  // a confirmed boot ends the row
      {digest, false, 1, false},
  };
  state_.pending->packageSha256 = digest;
  for (const Start& s : starts) {
    SCOPED_TRACE(::testing::Message() << s.package.front() << (s.confirms ? " confirms" : "") << " " << s.in_a_row);
    // A rollback or a commit clears the pending activation, so the same build is activated again.
    // There is no restart() here, since the count has to carry over in state_ from row to row.
    if (!state_.pending) begin_activation(state_, build_, std::string(kToken));
    state_.pending->packageSha256 = s.package;
    // Taken before the settlement, because a row that remembers nothing new must still leave an
    // earlier memory in place.
    const bool remembered_before = state_.rolledBackBuild.has_value();
    ASSERT_TRUE(persist_state(journal_, state_));
    if (s.confirms) write_receipt(receipt(kToken, build_.buildId, ""));
    ASSERT_TRUE(confirm_pending_activation(journal_, state_));
    EXPECT_EQ(stored(), state_);
    if (s.confirms) {
      // The count lives in lastRollback, so clearing it on a confirmed boot is what ends the row.
      EXPECT_FALSE(state_.lastRollback);
      // The next activation starts over from the build that confirmed.
      state_.active = state_.lastGood = previous_;
      continue;
    }
    ASSERT_TRUE(state_.lastRollback);
    EXPECT_EQ(state_.lastRollback->candidate, build_);
    EXPECT_EQ(state_.lastRollback->previous, previous_);
    EXPECT_EQ(state_.lastRollback->packageSha256, s.package);
    EXPECT_EQ(state_.lastRollback->startupRollbacks, s.in_a_row);
    if (s.remembered)
      EXPECT_EQ(state_.rolledBackBuild, (RolledBackBuild{build_.buildId, s.package}));
    else
      EXPECT_EQ(state_.rolledBackBuild.has_value(), remembered_before) << "the memory is neither set nor dropped";
  }

  // A candidate that did confirm, let go only because the active build diverged, is no failure.
  state_ = LauncherState{};
  // state_ was replaced just before because SetUp would otherwise leave the rollback memory of the
  // rows above in it.
  restart();
  state_.pending->packageSha256 = digest;
  // The receipt is valid but the active build is not the candidate, so confirming fails and the
  // rollback runs with the cause "diverged".
  state_.active = InstalledBuild{"9.9.9", "build-9", "versions/build-9", "Tovrel.exe"};
  write_receipt(receipt(kToken, build_.buildId, ""));
  EXPECT_FALSE(confirm_pending_activation(journal_, state_));
  EXPECT_FALSE(state_.pending);
  EXPECT_FALSE(state_.rolledBackBuild);
  ASSERT_TRUE(state_.lastRollback);
  // A count of zero keeps this rollback from being the first of two in a row.
  EXPECT_EQ(state_.lastRollback->startupRollbacks, 0u);
}

TEST_F(PendingAtStart, FirstBuildWithoutPreviousRollsBackToNothing) {
  // Without an active or last good build there is nothing to return to: the call still succeeds,
  // clears the pending activation and leaves no active build.
  state_ = LauncherState{};
  state_.installationId = "install_abcdefghijklmnop";
  begin_activation(state_, build_, std::string(kToken));
  ASSERT_TRUE(confirm_pending_activation(journal_, state_));
  EXPECT_FALSE(state_.active);
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(stored(), state_);
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "a primeira build nao confirmou; retomando a configuracao sem rollback disponivel"});
}

TEST_F(PendingAtStart, DivergedActiveBuildIsRolledBackForGood) {
  state_.active = InstalledBuild{"9.9.9", "build-9", "versions/build-9", "Tovrel.exe"};
  write_receipt(receipt(kToken, build_.buildId, ""));
  auto settled = confirm_pending_activation(journal_, state_);
  ASSERT_FALSE(settled);
  // The error comes from the failed confirmation and is returned even though the rollback after it
  // was stored.
  EXPECT_EQ(settled.error().to_string(), "estado ativo divergiu da ativacao pendente");
  EXPECT_FALSE(state_.pending);
  EXPECT_EQ(state_.active, previous_);
  EXPECT_EQ(stored(), state_);
  // Nothing is pending any more, so this call returns at once instead of meeting the same
  // divergence again.
  EXPECT_TRUE(confirm_pending_activation(journal_, state_)) << "the next start goes on";
}

}  // namespace
}  // namespace norva::launcher
