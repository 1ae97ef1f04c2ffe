/*
 * Checks that an injected fault hits just the operations it was set for, comes back as a normal OS
 * error and leaves the disk untouched. Files and folders are prepared before the hook goes in,
 * since two of the hooks refuse creation as well. The results are then read back through calls
 * that still work while the hook is in place.
 */
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

using base::OsErrorKind;
using faults::FaultPoint;

TEST(FaultInjectionTest, FailsOnlyTheChosenOperation) {
  test::TempDir dir;
  auto file = File::open(dir / "journal", {.access = FileAccess::write, .creation = Creation::create_new});
  ASSERT_TRUE(file.has_value());
  {
    // Three writes pass the hook: the first succeeds, the second fails, and the third succeeds
    // because the count is then 3 and no longer equals 2.
    faults::ScopedFaultHook hook(faults::fail_nth(FaultPoint::write, 2, {28, OsErrorKind::disk_full, "injected"}));
    EXPECT_TRUE(file->write_all(std::string_view("one")).has_value());
    auto second = file->write_all(std::string_view("two"));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().os_kind(), OsErrorKind::disk_full);
    EXPECT_EQ(second.error().to_string(), "injected (os error 28)");
    EXPECT_TRUE(file->write_all(std::string_view("three")).has_value());
    EXPECT_TRUE(file->flush().has_value());  // another point is not counted
  }
  EXPECT_EQ(file->size().value(), 8u);  // "one" + "three": the failed write wrote nothing
}

TEST(FaultInjectionTest, MoveAndFlushFaultsLeaveTheDiskAlone) {
  test::TempDir dir;
  ASSERT_TRUE(File::open(dir / "tmp", {.access = FileAccess::write, .creation = Creation::create_new}).has_value());
  // Fails every point but write, so both kinds of move and the directory flush meet it.
  faults::ScopedFaultHook hook([](FaultPoint point, const std::filesystem::path&) -> std::optional<base::OsError> {
    if (point == FaultPoint::write) return std::nullopt;
    return base::OsError{5, OsErrorKind::access_denied, "injected"};
  });
  EXPECT_EQ(move_replace(dir / "tmp", dir / "target").error().os_kind(), OsErrorKind::access_denied);
  EXPECT_EQ(rename_no_replace(dir / "tmp", dir / "target").error().os_kind(), OsErrorKind::access_denied);
  EXPECT_FALSE(flush_directory(dir.path()).has_value());
  // Had either move gone through, tmp would be gone and target present.
  EXPECT_TRUE(platform::symlink_status(dir / "tmp").has_value());
  EXPECT_FALSE(platform::symlink_status(dir / "target").has_value());
}

// Copy, removal and creation fail before they touch anything; opening an existing file is no creation.
TEST(FaultInjectionTest, CopyRemoveAndCreateFaultsLeaveTheDiskAlone) {
  test::TempDir dir;
  ASSERT_TRUE(File::open(dir / "file", {.access = FileAccess::write, .creation = Creation::create_new}).has_value());
  ASSERT_TRUE(platform::create_directory(dir / "folder").has_value());
  std::vector<FaultPoint> asked;
  faults::ScopedFaultHook hook(
      [&asked](FaultPoint point, const std::filesystem::path&) -> std::optional<base::OsError> {
        // Each question is noted before it is refused, which later lets the test prove that none
        // was asked.
        asked.push_back(point);
        return base::OsError{5, OsErrorKind::access_denied, "injected"};
      });
  EXPECT_FALSE(platform::copy_file(dir / "file", dir / "copy").has_value());
  EXPECT_FALSE(platform::remove_file(dir / "file").has_value());
  EXPECT_FALSE(platform::remove_directory(dir / "folder").has_value());
  EXPECT_FALSE(platform::remove_tree(dir / "folder").has_value());
  EXPECT_FALSE(platform::create_directory(dir / "new").has_value());
  // Neither level may appear; the check for a below covers the first one.
  EXPECT_FALSE(platform::create_directories(dir / "a" / "b").has_value());
  // All three modes may create a file that is absent, so each must ask the hook.
  for (Creation creation : {Creation::create_new, Creation::open_always, Creation::create_always})
    EXPECT_FALSE(File::open(dir / "created", {.access = FileAccess::write, .creation = creation}).has_value());
  asked.clear();
  // The hook would refuse any point, so success and the empty list show that opening an existing
  // file to read asks nothing.
  EXPECT_TRUE(File::open(dir / "file", {.access = FileAccess::read}).has_value());
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "file"));
  EXPECT_TRUE(std::filesystem::exists(dir / "folder"));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir / "created"));
}

}  // namespace
}  // namespace norva::platform
