#include "platform/fault_injection.h"

#include <gtest/gtest.h>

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
  faults::ScopedFaultHook hook([](FaultPoint point, const std::filesystem::path&) -> std::optional<base::OsError> {
    if (point == FaultPoint::write) return std::nullopt;
    return base::OsError{5, OsErrorKind::access_denied, "injected"};
  });
  EXPECT_EQ(move_replace(dir / "tmp", dir / "target").error().os_kind(), OsErrorKind::access_denied);
  EXPECT_EQ(rename_no_replace(dir / "tmp", dir / "target").error().os_kind(), OsErrorKind::access_denied);
  EXPECT_FALSE(flush_directory(dir.path()).has_value());
  EXPECT_TRUE(platform::symlink_status(dir / "tmp").has_value());
  EXPECT_FALSE(platform::symlink_status(dir / "target").has_value());
}

}  // namespace
}  // namespace norva::platform
