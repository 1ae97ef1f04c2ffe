/*
 * Checks how one runtime folder replaces another file by file, on small real trees in a temporary
 * folder. The swap tests follow one path: hold both trees, publish with a record of the moves, and
 * on failure hand the same holds and record to the restore. Folder snapshots taken before and
 * after show that nothing was lost or left half done. The later tests cover the clean-up side,
 * where folders go deepest first and a scratch folder is refused if it is a link, has the wrong
 * name or holds a file in use. Failures come from injected faults or from files that are really
 * open.
 */
#include "launcher/src/install/runtime_swap.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/src/install/runtime_inventory.h"
#include "launcher/src/install/runtime_test_support.h"
#include "platform/fault_injection.h"

namespace norva::launcher {
namespace {

using namespace norva::launcher::test;
using platform::faults::FaultPoint;

// Access denied is what the injected moves report, so a test can tell this failure from a real one
// by its kind.
const base::OsError kInjected{5, base::OsErrorKind::access_denied, "injected"};

// Starts each test with an old copy, a new stage and an empty previous folder side by side under
// the root. The two trees share client.exe but have different subfolders, "a" and "b", so a
// leftover from either side shows up in a snapshot.
class RuntimeSwapTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    runtime_ = root_ / "runtime";
    previous_ = root_ / ".runtime-previous";
    stage_ = root_ / ".runtime-stage";
    write_file(runtime_, "client.exe", "old client");
    write_file(runtime_, "a/old.dll", "old dll");
    write_file(runtime_, ".norva-runtime.json", "old receipt");
    write_file(stage_, "client.exe", "new client");
    write_file(stage_, "b/new.dll", "new dll");
    write_file(stage_, ".norva-runtime.json", "new receipt");
    // The old files are moved into this folder, so it has to exist before a publish.
    make_dir(root_, ".runtime-previous");
  }

  fs::path runtime_, previous_, stage_;
};

TEST_F(RuntimeSwapTest, HoldListsFilesInOrderWithTheReceiptLast) {
  auto hold = hold_runtime_tree(runtime_);
  ASSERT_TRUE(hold) << hold.error().to_string();
  EXPECT_EQ(hold->files, (std::vector<std::string>{"a/old.dll", "client.exe", ".norva-runtime.json"}));
  EXPECT_EQ(hold->directories, (std::vector<std::string>{"a"}));
  // One handle for each of the three files; the folder "a" adds none.
  EXPECT_EQ(hold->handles.size(), 3u);
}

TEST_F(RuntimeSwapTest, HoldRefusesAReceiptFolder) {
  // The receipt's name is taken by a folder here, so the tree cannot be listed with a receipt file
  // last.
  make_dir(root_, "odd/.norva-runtime.json");
  auto hold = hold_runtime_tree(root_ / "odd");
  ASSERT_FALSE(hold);
  EXPECT_EQ(hold.error().to_string(), kRuntimeReservedName);
}

TEST_F(RuntimeSwapTest, PublishMovesTheOldCopyOutAndTheStageIn) {
  const auto old_runtime = snapshot(runtime_);
  auto old_copy = hold_runtime_tree(runtime_);
  auto new_copy = hold_runtime_tree(stage_);
  ASSERT_TRUE(old_copy && new_copy);
  RuntimeMoves moves;
  ASSERT_TRUE(publish_runtime_stage(runtime_, previous_, stage_, *old_copy, *new_copy, moves));
  // The file lists are still compared below, so a release must let go of the handles and leave
  // `files` filled.
  old_copy->release();
  new_copy->release();
  EXPECT_EQ(
      snapshot(runtime_),
      (std::map<std::string, std::string>{
          {".norva-runtime.json", "new receipt"}, {"b/", ""}, {"b/new.dll", "new dll"}, {"client.exe", "new client"}}));
  // The old receipt and the folder "a" have to arrive too, since the whole snapshot is compared.
  EXPECT_EQ(snapshot(previous_), old_runtime);
  EXPECT_EQ(moves.moved_out, old_copy->files);
  EXPECT_EQ(moves.moved_in, new_copy->files);
}

TEST_F(RuntimeSwapTest, RestoreAfterAFailureAtEachMove) {
  const auto old_runtime = snapshot(runtime_);
  const auto old_stage = snapshot(stage_);
  // Three files out, then three in: a failure at each of the six moves.
  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE(nth);
    auto old_copy = hold_runtime_tree(runtime_);
    auto new_copy = hold_runtime_tree(stage_);
    ASSERT_TRUE(old_copy && new_copy);
    // A fresh record for each round: the restore undoes what is listed here, and entries from an
    // earlier round would name files that did not move.
    RuntimeMoves moves;
    {
      // The hook ends with this inner block, so the moves back below run without injected
      // failures.
      platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(FaultPoint::move, nth, kInjected));
      auto published = publish_runtime_stage(runtime_, previous_, stage_, *old_copy, *new_copy, moves);
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error().os_kind(), base::OsErrorKind::access_denied);
    }
    // Only finished moves are recorded. With nth = 5, three files are out and one is in, which
    // makes 4; the move that failed is not counted.
    EXPECT_EQ(moves.moved_out.size() + moves.moved_in.size(), static_cast<size_t>(nth - 1));
    ASSERT_TRUE(restore_previous_runtime(runtime_, previous_, stage_, *old_copy, *new_copy, moves));
    old_copy->release();
    new_copy->release();
    EXPECT_EQ(snapshot(runtime_), old_runtime);
    EXPECT_EQ(snapshot(stage_), old_stage);
    EXPECT_TRUE(snapshot(previous_).size() <= 1u);  // at most the emptied folder "a"
    (void)platform::remove_tree(previous_);
    // The next round needs an empty previous folder again, as SetUp made it.
    make_dir(root_, ".runtime-previous");
  }
}

TEST_F(RuntimeSwapTest, DeepestFoldersGoFirstAndTheFirstFailureStops) {
  for (const char* dir : {"t/a/b/c", "t/x/y"}) make_dir(root_, dir);
  write_file(root_, "t/a/keep", "k");
  // The list is out of order on purpose and names "a/b" twice. "a/b/c" goes first, then "a/b" and
  // "x/y"; the second "a/b" is already gone by then, which must not count as a failure.
  auto removed = remove_directories_deepest_first(root_ / "t", {"a", "a/b", "a/b/c", "x", "x/y", "gone", "a/b"});
  ASSERT_FALSE(removed);
  // "a" still holds a file: it fails, and "x", after it at the same depth, is not tried.
  EXPECT_EQ(snapshot(root_ / "t"), (std::map<std::string, std::string>{{"a/", ""}, {"a/keep", "k"}, {"x/", ""}}));
  ASSERT_TRUE(platform::remove_file(root_ / "t" / "a" / "keep"));
  EXPECT_TRUE(remove_directories_deepest_first(root_ / "t", {"a", "x", "x/y", "a/b"}));
  // "t" itself has to survive: a snapshot of a missing folder would fail the test instead of
  // coming back empty.
  EXPECT_TRUE(snapshot(root_ / "t").empty());
}

TEST_F(RuntimeSwapTest, ScratchRemoval) {
  // The live copy's own name is refused, although it lies directly under the root like the scratch
  // folders.
  auto refused = remove_runtime_scratch_dir(root_, "runtime");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), kRuntimeCleanupOutside);
  // Four entries: "a/", "a/old.dll", "client.exe" and the receipt.
  EXPECT_EQ(snapshot(runtime_).size(), 4u);

  ASSERT_TRUE(remove_runtime_scratch_dir(root_, ".runtime-stage"));
  EXPECT_FALSE(fs::exists(stage_));
  EXPECT_TRUE(remove_runtime_scratch_dir(root_, ".runtime-stage"));  // absent: nothing to do
}

TEST_F(RuntimeSwapTest, ScratchFolderThatIsALinkKeepsItsTarget) {
  // Frees the stage's name so that the link can take it.
  ASSERT_TRUE(platform::remove_tree(stage_));
  if (!make_folder_link(runtime_, stage_)) GTEST_SKIP() << "this system makes no folder links";
  auto removed = remove_runtime_scratch_dir(root_, ".runtime-stage");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), kRuntimeRefusedLink);
  EXPECT_EQ(snapshot(runtime_).size(), 4u);
}

// A file another process has open. Only Windows has share modes: there the file is really opened;
// elsewhere the hold of that one file is refused as Windows would refuse it.
class FileInUse {
 public:
  explicit FileInUse(const fs::path& path) {
#ifdef _WIN32
    auto file = platform::File::open(path, {});
    EXPECT_TRUE(file) << file.error().to_string();
    if (file) file_.emplace(std::move(*file));
#else
    refuse_.emplace(
        platform::faults::fail_at(FaultPoint::hold, path, {16, base::OsErrorKind::sharing_violation, "in use"}));
#endif
  }

 private:
  // Keeps the file open for as long as the object lives; stays empty where there are no share
  // modes.
  std::optional<platform::File> file_;
  std::optional<platform::faults::ScopedFaultHook> refuse_;
};

// Nothing in a scratch folder is deleted while one of its files is in use, also when the folder
// cannot be inventoried and is removed without the inventory's rules.
TEST_F(RuntimeSwapTest, FileInUseStopsScratchRemovalBeforeAnythingIsDeleted) {
  struct Case {
    const char* what;
    void (*damage)(const fs::path& stage);
  };
  // The sound stage has to come first. SetUp left a receipt file there, and only the removal at
  // the end of that round frees the name for the folder that the second case makes.
  const Case cases[] = {
      {"sound stage", [](const fs::path&) {}},
      {"folder with the receipt's name",
       [](const fs::path& stage) { write_file(stage, ".norva-runtime.json/x", "x"); }},
      {"folders nested too deep",
       [](const fs::path& stage) {
         std::string deep = "deep";
         // Builds one folder more than kMaxInventoryDepth: "deep" and then one "d" for each step
         // of the loop.
         for (size_t i = 0; i < kMaxInventoryDepth; ++i) deep += "/d";
         write_file(stage, deep + "/x", "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(stage_, "client.exe", "new client");
    write_file(stage_, "b/new.dll", "new dll");
    c.damage(stage_);
    const auto before = snapshot(stage_);
    {
      FileInUse in_use(stage_ / "b" / "new.dll");
      // Comparing the pointers is enough, because `c` refers to an element of `cases` itself.
      if (c.what == cases[0].what) {  // a sound tree is refused by its hold as well
        auto hold = hold_runtime_tree(stage_);
        ASSERT_FALSE(hold);
        EXPECT_EQ(hold.error().os_kind(), base::OsErrorKind::sharing_violation);
      }
      auto removed = remove_runtime_scratch_dir(root_, ".runtime-stage");
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().os_kind(), base::OsErrorKind::sharing_violation);
      EXPECT_EQ(snapshot(stage_), before) << "nothing deleted";
    }
    // With the file closed the same tree goes, damaged or not, so the refusal above came from the
    // open file alone.
    ASSERT_TRUE(remove_runtime_scratch_dir(root_, ".runtime-stage"));
    EXPECT_FALSE(fs::exists(stage_));
  }
}

}  // namespace
}  // namespace norva::launcher
