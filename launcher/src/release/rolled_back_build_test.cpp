/*
 * Checks the memory of rolled-back builds from both ends: how `apply_rolled_back_memory` sorts an
 * offer against a remembered package, and how `remember_rolled_back_build` and `note_rollback`
 * write the state that `kept_first_build` and later rollbacks read. The offer test is a table of
 * independent rows. The other tests carry one state through several calls, so the order of calls
 * inside them is part of what they check.
 */
#include "launcher/src/release/rolled_back_build.h"

#include <gtest/gtest.h>

namespace norva::launcher {
namespace {

// The digest is one digit repeated 64 times, so two packages of the same build id can differ in
// nothing but their digest, as `b120` and `b120_rebuilt` do.
UpdateArtifact package(const std::string& build_id, char digit) {
  return {"1.2.0", build_id, "https://cdn.tovrel.example/" + build_id + ".zip", std::string(64, digit), 10};
}

// Keeps the order of the pointers, so a comparison also checks the trial order.
std::vector<std::string> ids(const std::vector<const UpdateArtifact*>& artifacts) {
  std::vector<std::string> out;
  for (const UpdateArtifact* a : artifacts) out.push_back(a->buildId);
  return out;
}

TEST(RolledBackMemoryTest, OfferedArtifactsAgainstTheRememberedPackage) {
  // The rows below hold pointers to these artifacts, so they have to outlive the table.
  const UpdateArtifact b120 = package("b120", 'a'), b120_rebuilt = package("b120", 'b'), b130 = package("b130", 'c');
  const RolledBackBuild remembered{"b120", std::string(64, 'A')};  // the digest's case does not matter
  struct Case {
    const char* name;
    std::optional<RolledBackBuild> memory;
    std::vector<const UpdateArtifact*> offered;
    bool allowed;
    std::vector<std::string> tried;
    std::optional<std::string> skipped;
    bool forget;
  } cases[] = {
      {"nothing remembered", std::nullopt, {&b120}, true, {"b120"}, std::nullopt, false},
      {"the same package, the active build allowed", remembered, {&b120}, true, {}, "b120", false},
      {"the same package first, a fallback after it", remembered, {&b120, &b130}, true, {"b130"}, "b120", false},
      {"the same package, the active build blocked", remembered, {&b120}, false, {"b120"}, std::nullopt, false},
      {"the same build in another package", remembered, {&b120_rebuilt}, true, {"b120"}, std::nullopt, true},
      {"another build", remembered, {&b130}, true, {"b130"}, std::nullopt, true},
      {"nothing offered", remembered, {}, true, {}, std::nullopt, false},
  };
  // With "b120" remembered and b120, b130 offered, b120 moves to `skipped` and b130 alone is
  // tried; `forget` stays false because the remembered package is still on offer. The rebuilt b120
  // has another digest, so it is tried and the memory goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RolledBackOffer offer = apply_rolled_back_memory(c.memory, c.offered, c.allowed);
    EXPECT_EQ(ids(offer.artifacts), c.tried);
    EXPECT_EQ(offer.skipped, c.skipped);
    EXPECT_EQ(offer.forget, c.forget);
  }
}

TEST(RolledBackMemoryTest, OnlyAnActivationFromAKnownPackageIsRemembered) {
  LauncherState state;
  const RolledBackBuild earlier{"b110", std::string(64, 'f')};
  state.rolledBackBuild = earlier;
  PendingActivation adopted{
      {"1.2.0", "b120", "versions/b120", "Q.exe"}, std::nullopt, "boot_x", std::nullopt, std::nullopt};
  // No package digest yet: the entry for "b110" has to survive. Starting from an empty memory
  // could not show that.
  remember_rolled_back_build(state, adopted);
  EXPECT_EQ(state.rolledBackBuild, earlier);
  adopted.packageSha256 = std::string(64, 'a');
  remember_rolled_back_build(state, adopted);
  EXPECT_EQ(state.rolledBackBuild, (RolledBackBuild{"b120", std::string(64, 'a')}));
}

TEST(RolledBackMemoryTest, FailedBootIsRememberedAtOnceAndEndsARowOfStartUpRollbacks) {
  const InstalledBuild previous{"1.1.0", "b110", "versions/b110", "Q.exe"};
  const PendingActivation taken{
      {"1.2.0", "b120", "versions/b120", "Q.exe"}, previous, "boot_x", std::string(64, 'a'), std::string(64, 'c')};
  LauncherState state;
  // The first start-up rollback only starts the row, with a count of 1.
  note_rollback(state, taken, RollbackCause::no_word_at_start);
  EXPECT_FALSE(state.rolledBackBuild);
  note_rollback(state, taken, RollbackCause::failed_boot);
  EXPECT_EQ(state.rolledBackBuild, (RolledBackBuild{"b120", std::string(64, 'a')}));
  // The 0 is the count of start-up rollbacks: the failed boot has ended the row begun above.
  EXPECT_EQ(state.lastRollback,
            (RolledBackActivation{taken.candidate, previous, taken.packageSha256, 0, taken.contentSha256}));
  // Emptied so that the next check sees only what the following call writes; a count left at 1
  // would become 2 there and bring the memory back.
  state.rolledBackBuild.reset();
  note_rollback(state, taken, RollbackCause::no_word_at_start);
  EXPECT_FALSE(state.rolledBackBuild) << "the failed boot was no start-up rollback";
  EXPECT_EQ(state.lastRollback->startupRollbacks, 1u);

  // Without a package digest there is nothing to tell two packages of one build apart by.
  PendingActivation adopted = taken;
  adopted.packageSha256.reset();
  // Three in a row, one more than is enough for a package with a digest.
  for (int start = 0; start < 3; ++start) note_rollback(state, adopted, RollbackCause::no_word_at_start);
  EXPECT_FALSE(state.rolledBackBuild);
}

TEST(RolledBackMemoryTest, OnlyAFirstBuildRolledBackToNothingLeavesAKeptCopy) {
  const InstalledBuild first{"1.0.0", "b100", "versions/b100", "Q.exe"};
  LauncherState state;
  EXPECT_FALSE(kept_first_build(state));
  note_rollback(state, {first, std::nullopt, "boot_x", std::string(64, 'a'), std::nullopt}, RollbackCause::failed_boot);
  EXPECT_EQ(kept_first_build(state), first);
  state.active = first;  // booted again: the active build speaks for itself
  EXPECT_FALSE(kept_first_build(state));
  // With no active build again, only the previous build in the next rollback can make the answer
  // empty.
  state.active.reset();
  note_rollback(
      state, {first, InstalledBuild{"0.9.0", "b090", "versions/b090", "Q.exe"}, "boot_y", std::nullopt, std::nullopt},
      RollbackCause::failed_boot);
  EXPECT_FALSE(kept_first_build(state)) << "a rollback that had a build to go back to keeps no copy";
}

}  // namespace
}  // namespace norva::launcher
