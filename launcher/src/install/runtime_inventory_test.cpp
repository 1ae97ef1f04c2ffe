/*
 * Runs the inventory, the parallel hashing and the runtime copy against real folder trees built
 * under `root_`. Each test writes a small tree, takes its inventory and compares either the
 * entries or the exact refusal text. The limit tests sit on the last accepted value and then add
 * the smallest step beyond it. The copy tests take an inventory of `src` first and pass it to the
 * copy into `dst`, so a test can change the source between the two steps.
 */
#include "launcher/src/install/runtime_inventory.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "launcher/src/install/file_hashing.h"
#include "launcher/src/install/runtime_copy.h"
#include "launcher/src/install/runtime_test_support.h"

namespace norva::launcher {
namespace {

using namespace norva::launcher::test;

// Success becomes the empty string, so tables of cases can hold "" for an accepted tree and
// compare both outcomes in one check.
std::string error_of(const base::Result<RuntimeInventory>& result) { return result ? "" : result.error().to_string(); }

// "path" for a folder, "path=content" for a file: the inventory's order and entries.
std::vector<std::string> describe(const RuntimeInventory& inventory, const fs::path& root) {
  // Every file is read again from disk and checked against its entry, so this suits only a hashed
  // inventory; a listed_only one has all-zero hashes and would fail here. The checks are EXPECT
  // because gtest's ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> out;
  for (const auto& [relative, entry] : inventory) {
    if (entry.is_directory) {
      out.push_back(relative + "/");
      continue;
    }
    std::string content = read_file(at(root, relative));
    EXPECT_EQ(entry.size, content.size()) << relative;
    EXPECT_EQ(base::to_hex(entry.sha256), base::sha256_hex(content)) << relative;
    out.push_back(relative + "=" + content);
  }
  return out;
}

class RuntimeInventoryTest : public TempTree {};

TEST_F(RuntimeInventoryTest, ListsFoldersBeforeTheirContentWithSizesAndHashes) {
  write_file(root_, "a.txt", "dot");
  write_file(root_, "a/b", "bee");
  make_dir(root_, "a/c");
  write_file(root_, "a/c/big.bin", std::string(300'000, 'x'));
  write_file(root_, "b", "");
  write_file(root_, "sub/.norva-runtime.json", "an ordinary file below the top");
  auto inventory = inventory_tree(root_, InventoryMode::package);
  ASSERT_TRUE(inventory) << inventory.error().to_string();
  // The order shows the comparison by component. In plain byte order "a.txt" would come before
  // "a/b", since "." (0x2E) is below "/" (0x2F); by components "a" is a prefix of "a.txt", so the
  // folder and all its content come first. The receipt name under "sub" is an ordinary entry,
  // because only the top level treats it specially.
  EXPECT_EQ(describe(*inventory, root_),
            (std::vector<std::string>{"a/", "a/b=bee", "a/c/", "a/c/big.bin=" + std::string(300'000, 'x'), "a.txt=dot",
                                      "b=", "sub/", "sub/.norva-runtime.json=an ordinary file below the top"}));
}

TEST_F(RuntimeInventoryTest, EmptyFolderGivesEmptyInventory) {
  auto inventory = inventory_tree(root_, InventoryMode::package);
  ASSERT_TRUE(inventory);
  // The root itself is not an entry; otherwise this map would hold one.
  EXPECT_TRUE(inventory->empty());
}

TEST_F(RuntimeInventoryTest, ReceiptNameAtTheTop) {
  write_file(root_, "file/.norva-runtime.json", "{}");
  write_file(root_, "file/x", "x");
  make_dir(root_, "folder/.norva-runtime.json");
  struct Case {
    const char* tree;
    InventoryMode mode;
    std::string error;
    size_t entries;
  };
  // The "file" tree holds the receipt and "x", so runtime mode leaves one entry. The counts of the
  // refused cases are not compared, because there is no inventory to count.
  const Case cases[] = {
      {"file", InventoryMode::package, std::string(kRuntimeReservedName), 0},
      {"file", InventoryMode::runtime, "", 1},  // the receipt is left out
      {"folder", InventoryMode::package, std::string(kRuntimeReservedName), 0},
      {"folder", InventoryMode::runtime, std::string(kRuntimeReservedName), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    auto inventory = inventory_tree(root_ / c.tree, c.mode);
    EXPECT_EQ(error_of(inventory), c.error);
    if (inventory) {
      EXPECT_EQ(inventory->size(), c.entries);
    }
  }
}

TEST_F(RuntimeInventoryTest, RootMustBeAPlainFolder) {
  write_file(root_, "plain", "x");
  EXPECT_EQ(error_of(inventory_tree(root_ / "plain", InventoryMode::package)), kRuntimeNotDirectory);
  // A missing root keeps its operating system error, while an existing root of the wrong kind
  // gives the fixed text. Callers can therefore tell "nothing there" from "not a folder".
  auto absent = inventory_tree(root_ / "absent", InventoryMode::package);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().os_kind(), base::OsErrorKind::not_found);
}

TEST_F(RuntimeInventoryTest, LinksAnywhereAreRefused) {
  write_file(root_, "tree/inside/file", "x");
  write_file(root_, "outside/file", "y");
  if (!make_folder_link(root_ / "outside", root_ / "tree" / "inside" / "out") ||
      !make_folder_link(root_ / "tree" / "inside", root_ / "linked-root"))
    GTEST_SKIP() << "this system makes no folder links";
  // Also a link that points back inside the tree, and the root itself as a link.
  ASSERT_TRUE(make_folder_link(root_ / "tree" / "inside", root_ / "tree" / "again"));
  // "tree" contains links below its root and "linked-root" is itself a link; both must give the
  // same text. The listed_only pass shows that the refusal does not depend on hashing a file.
  for (const char* tree : {"tree", "linked-root"}) {
    EXPECT_EQ(error_of(inventory_tree(root_ / tree, InventoryMode::runtime)), kRuntimeRefusedLink) << tree;
    EXPECT_EQ(error_of(inventory_tree(root_ / tree, InventoryMode::runtime, InventoryContent::listed_only)),
              kRuntimeRefusedLink)
        << tree;
  }
}

TEST_F(RuntimeInventoryTest, FileLinkIsRefused) {
  write_file(root_, "tree/file", "x");
  if (!make_file_link(root_ / "tree" / "file", root_ / "tree" / "link")) GTEST_SKIP() << "no file links here";
  EXPECT_EQ(error_of(inventory_tree(root_ / "tree", InventoryMode::package)), kRuntimeRefusedLink);
}

TEST_F(RuntimeInventoryTest, EntryLimitCountsFoldersAndFiles) {
  // 100 folders of 199 files each: 20,000 entries.
  for (int d = 0; d < 100; ++d) {
    make_dir(root_, "d" + std::to_string(d));
    for (int f = 0; f < 199; ++f) write_file(root_, "d" + std::to_string(d) + "/f" + std::to_string(f), "");
  }
  // Folders count like files: 100 folders + 100 * 199 files = 20,000 entries, exactly the limit.
  // The empty folder added next would be entry 20,001.
  auto full = inventory_tree(root_, InventoryMode::package);
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->size(), 20000u);
  make_dir(root_, "one-more");
  EXPECT_EQ(error_of(inventory_tree(root_, InventoryMode::package)), kRuntimeTooManyEntries);
}

TEST_F(RuntimeInventoryTest, DepthLimitIs32Components) {
  std::string path;
  // 31 folders and the file name make 32 components, the deepest path accepted. The "deep" tree
  // has one more "d", so its file is component 33. Depth is counted from the inventory's root, so
  // "ok" and "deep" do not count, and too much depth is reported with the entry limit's text.
  for (int i = 0; i < 31; ++i) path += "d/";
  write_file(root_, "ok/" + path + "f", "32 components below ok");
  EXPECT_TRUE(inventory_tree(root_ / "ok", InventoryMode::package));
  write_file(root_, "deep/" + path + "d/f", "33 components below deep");
  EXPECT_EQ(error_of(inventory_tree(root_ / "deep", InventoryMode::package)), kRuntimeTooManyEntries);
}

TEST_F(RuntimeInventoryTest, ByteLimitIsInclusive) {
  // Sparse files: their sizes count, and the limit is checked before anything is read.
  for (const char* name : {"a", "b"}) {
    // The inner block closes the stream before the resize, so the file exists and has no open
    // handle when its size is set.
    std::error_code ec;
    { std::ofstream(at(root_, name), std::ios::binary); }
    fs::resize_file(at(root_, name), kMaxInventoryBytes / 2, ec);
    if (ec) GTEST_SKIP() << "no large files here: " << ec.message();
  }
  // Two files of 4 GiB reach the 8 GiB limit exactly. Listing only the sizes keeps the test from
  // reading and hashing all of that; the one byte in "c" then goes past the limit.
  auto exact = inventory_tree(root_, InventoryMode::package, InventoryContent::listed_only);
  ASSERT_TRUE(exact) << exact.error().to_string();
  EXPECT_EQ(exact->at("a").size + exact->at("b").size, kMaxInventoryBytes);
  write_file(root_, "c", "1");
  EXPECT_EQ(error_of(inventory_tree(root_, InventoryMode::package, InventoryContent::listed_only)),
            kRuntimeTooManyBytes);
}

TEST(RuntimeInventoryBytes, SumIsCheckedForOverflowAndLimit) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The last two cases separate the two refusals. 1 + the 64-bit maximum wraps round to 0, which
  // must be caught as an invalid size and not pass as a tiny total. 0 + the same maximum does not
  // wrap, so it is an ordinary sum above the limit.
  const std::pair<std::pair<uint64_t, uint64_t>, std::string> cases[] = {
      {{0, kMaxInventoryBytes}, ""},
      {{kMaxInventoryBytes, 0}, ""},
      {{kMaxInventoryBytes, 1}, std::string(kRuntimeTooManyBytes)},
      {{1, kMax}, std::string(kRuntimeInvalidSize)},
      {{0, kMax}, std::string(kRuntimeTooManyBytes)},
  };
  for (const auto& [sizes, error] : cases) {
    auto sum = add_inventory_bytes(sizes.first, sizes.second);
    EXPECT_EQ(sum ? "" : sum.error().to_string(), error) << sizes.first << " + " << sizes.second;
  }
}

TEST_F(RuntimeInventoryTest, EqualityIsExact) {
  write_file(root_, "base/A.txt", "same");
  write_file(root_, "base/b", "1234");
  write_file(root_, "extra-folder/A.txt", "same");
  write_file(root_, "extra-folder/b", "1234");
  make_dir(root_, "extra-folder/empty");
  write_file(root_, "other-content/A.txt", "same");
  write_file(root_, "other-content/b", "5678");
  write_file(root_, "other-case/a.txt", "same");
  write_file(root_, "other-case/b", "1234");
  write_file(root_, "twin/A.txt", "same");
  write_file(root_, "twin/b", "1234");
  auto base = inventory_tree(root_ / "base", InventoryMode::package);
  ASSERT_TRUE(base);
  // Each tree differs from "base" in one respect: an additional empty folder, other bytes of the
  // same length (so only the hash differs), or the letter case of a name. "twin" lies in another
  // folder and is still equal, because the paths are relative to the root.
  for (const char* other : {"extra-folder", "other-content", "other-case"}) {
    auto inventory = inventory_tree(root_ / other, InventoryMode::package);
    ASSERT_TRUE(inventory) << other;
    EXPECT_NE(*inventory, *base) << other;
  }
  EXPECT_EQ(inventory_tree(root_ / "twin", InventoryMode::package).value(), *base);
}

TEST_F(RuntimeInventoryTest, LengthMustMatchTheMetadataWhileHashing) {
  write_file(root_, "f", "12345");
  // The file has 5 bytes. With 4 expected it goes on too long, with 6 it ends early, and 0 checks
  // that a file expected to be empty is not accepted without a look at its content.
  for (uint64_t size : {4u, 6u, 0u}) {
    std::vector<FileHashJob> jobs{{root_ / "f", size}};
    auto hashed = hash_files(jobs);
    ASSERT_FALSE(hashed) << size;
    EXPECT_EQ(hashed.error().error.to_string(), kRuntimeFileChanged) << size;
  }
  std::vector<FileHashJob> right{{root_ / "f", 5}};
  EXPECT_EQ(base::to_hex(hash_files(right).value().at(0)), base::sha256_hex("12345"));
}

TEST_F(RuntimeInventoryTest, ParallelHashingReportsTheFirstFailureInOrder) {
  std::vector<FileHashJob> jobs;
  for (int i = 0; i < 64; ++i) {
    std::string name = "f" + std::to_string(i);
    // Length 65,536 + i differs for every job, so no two files share a hash even where the letter
    // repeats after 26 files. A digest stored in the wrong slot would fail the comparison below.
    std::string content(64 * 1024 + static_cast<size_t>(i), static_cast<char>('a' + i % 26));
    write_file(root_, name, content);
    jobs.push_back({at(root_, name), content.size()});
  }
  auto all = hash_files(jobs);
  ASSERT_TRUE(all);
  for (size_t i = 0; i < jobs.size(); ++i)
    EXPECT_EQ(base::to_hex(all->at(i)), base::sha256_hex(read_file(jobs[i].path))) << i;

  // Four jobs fail: 9, 33, 40 and 50. Threads may meet them in any order, but the error must be
  // that of the lowest index, as if the files were hashed one after another. Both the index and
  // the not_found kind of job 9 are checked.
  jobs[40].size += 1;                 // changed
  jobs[50].path = root_ / "missing";  // not found
  jobs[9].path = root_ / "missing";
  jobs[33].size -= 1;
  auto failed = hash_files(jobs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().index, 9u);
  EXPECT_EQ(failed.error().error.os_kind(), base::OsErrorKind::not_found);
}

class RuntimeCopyTest : public TempTree {
 protected:
  // A failed inventory is recorded as a test failure and replaced by an empty one, so the caller
  // needs no check of its own.
  RuntimeInventory source_inventory() {
    auto inventory = inventory_tree(root_ / "src", InventoryMode::package);
    EXPECT_TRUE(inventory) << inventory.error().to_string();
    return inventory.value_or(RuntimeInventory{});
  }
  std::string copy(const RuntimeInventory& inventory) {
    auto copied = copy_inventory_tree(root_ / "src", root_ / "dst", inventory);
    return copied ? "" : copied.error().to_string();
  }
};

TEST_F(RuntimeCopyTest, CopiesEveryFolderAndFile) {
  write_file(root_, "src/bin/Quillet.exe", std::string(200'000, 'q'));
  write_file(root_, "src/data/empty.txt", "");
  make_dir(root_, "src/saves");
  write_file(root_, "src/a.txt", "a");
  EXPECT_EQ(copy(source_inventory()), "");
  EXPECT_EQ(snapshot(root_ / "dst"), snapshot(root_ / "src"));
}

TEST_F(RuntimeCopyTest, EmptyInventoryMakesAnEmptyFolder) {
  // The source has to exist even when it is empty, since the inventory of a missing root is an
  // error.
  make_dir(root_, "src");
  EXPECT_EQ(copy(source_inventory()), "");
  EXPECT_TRUE(snapshot(root_ / "dst").empty());
}

TEST_F(RuntimeCopyTest, ExistingDestinationFailsBeforeCopying) {
  write_file(root_, "src/a.txt", "a");
  make_dir(root_, "dst");
  // Called directly instead of through copy(), because the kind of the system error matters here
  // and the helper keeps only the text.
  auto copied = copy_inventory_tree(root_ / "src", root_ / "dst", source_inventory());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().os_kind(), base::OsErrorKind::already_exists);
  EXPECT_TRUE(snapshot(root_ / "dst").empty());
}

TEST_F(RuntimeCopyTest, SourceChangedAfterItsInventory) {
  // The inventory records 5 bytes. "123456" and "1234" no longer have that length and count as a
  // changed source; "54321" does, so only its hash gives it away and the error is the mismatch.
  const std::pair<const char*, std::string> cases[] = {
      {"longer", std::string(kRuntimeSourceChanged)},
      {"short", std::string(kRuntimeSourceChanged)},
      {"other", std::string(kRuntimeCopyMismatch)},  // same length, other bytes
  };
  for (const auto& [replacement, error] : cases) {
    SCOPED_TRACE(replacement);
    write_file(root_, "src/f", "12345");
    auto inventory = source_inventory();
    write_file(root_, "src/f",
               std::string(replacement) == "longer"  ? "123456"
               : std::string(replacement) == "short" ? "1234"
                                                     : "54321");
    EXPECT_EQ(copy(inventory), error);
    // The copy refuses an existing destination, so whatever a failed round left must go before the
    // next one, or that round would end in already_exists.
    ASSERT_TRUE(platform::remove_tree(root_ / "dst"));
  }
}

TEST_F(RuntimeCopyTest, VerifiedFileNeverReplacesAnExistingFile) {
  write_file(root_, "a", "new");
  write_file(root_, "b", "old");
  // 3 is the length of "new". "old" is just as long, so the refusal comes from the existing file
  // and not from a difference in size.
  auto copied = copy_verified_file(root_ / "a", root_ / "b", 3);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().os_kind(), base::OsErrorKind::already_exists);
  EXPECT_EQ(read_file(root_ / "b"), "old");
}

}  // namespace
}  // namespace norva::launcher
