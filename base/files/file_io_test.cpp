/*
 * Runs the atomic replace and the capped read on real files, with failures injected at single
 * steps of the replace. The target is the only file a test expects in its folder, so a leftover
 * temporary file shows up as a second entry.
 */
#include "base/files/file_io.h"

#include <gtest/gtest.h>

#include "base/crypto/token.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"

namespace norva::base {
namespace {

namespace fs = std::filesystem;

// Each test works in a randomly named folder of its own, so runs side by side do not meet.
class FileIoTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / new_prefixed_id("norva-fileio");
    ASSERT_TRUE(platform::create_directories(dir_));
  }
  void TearDown() override { (void)platform::remove_tree(dir_); }
  size_t entries() { return platform::list_directory(dir_)->size(); }
  fs::path dir_;
};

TEST_F(FileIoTest, ReplaceCreatesAndReplacesWithoutLeftovers) {
  fs::path target = dir_ / "state.json";
  ASSERT_TRUE(replace_file_atomically(target, "first"));
  EXPECT_EQ(*read_file_capped(target, 100), "first");
  ASSERT_TRUE(replace_file_atomically(target, "second, longer"));
  EXPECT_EQ(*read_file_capped(target, 100), "second, longer");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIoTest, InterruptedReplaceKeepsTheOldContent) {
  using platform::faults::FaultPoint;
  fs::path target = dir_ / "state.json";
  ASSERT_TRUE(replace_file_atomically(target, "old"));
  for (FaultPoint point : {FaultPoint::write, FaultPoint::flush, FaultPoint::move}) {
    // The hook object lives for one pass of the loop, so the write, flush and move failures are
    // tried one at a time.
    platform::faults::ScopedFaultHook hook(
        platform::faults::fail_nth(point, 1, {28, OsErrorKind::disk_full, "No space left on device"}));
    auto r = replace_file_atomically(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_kind(), OsErrorKind::disk_full);
    EXPECT_EQ(*read_file_capped(target, 100), "old");
    EXPECT_EQ(entries(), 1u) << "temporary file left behind";
  }
}

TEST_F(FileIoTest, CappedReadRefusesLargerFiles) {
  fs::path target = dir_ / "f";
  ASSERT_TRUE(replace_file_atomically(target, "12345"));
  // With a cap of 5 the reader asks for 6 bytes, gets 5 and accepts them; with a cap of 4 it asks
  // for 5, gets 5 and refuses.
  EXPECT_EQ(*read_file_capped(target, 5), "12345");
  auto r = read_file_capped(target, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "arquivo excede o limite de 4 bytes");
  EXPECT_EQ(read_file_capped(dir_ / "missing", 4).error().os_kind(), OsErrorKind::not_found);
  // A cap at the top of the range is no cap at all, never an empty read.
  EXPECT_EQ(*read_file_capped(target, UINT64_MAX), "12345");
  // Adding the one extra byte to this cap would wrap the read limit to zero.
  EXPECT_EQ(*read_file_capped(target, SIZE_MAX), "12345");
}

}  // namespace
}  // namespace norva::base
