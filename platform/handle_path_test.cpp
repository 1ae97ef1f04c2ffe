/*
 * Checks that final_path_of_handle reports where an open file is now, not the name it was opened
 * by: a rename gives the new path, and a deletion, tested on POSIX only, gives not_found.
 */
#include "platform/handle_path.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

// The handle names the file it opened, wherever its name has gone since.
TEST(HandlePathTest, FollowsTheOpenFileAcrossARename) {
  test::TempDir dir;
  auto file = File::open(dir / "first", {.access = FileAccess::write, .creation = Creation::create_new});
  ASSERT_TRUE(file);
  auto before = final_path_of_handle(file->native_handle());
  ASSERT_TRUE(before) << before.error().to_string();
  EXPECT_EQ(*before, final_path(dir / "first").value());
  EXPECT_TRUE(before->is_absolute());

#ifdef _WIN32
  if (test::running_under_wine()) GTEST_SKIP() << "Wine reports the name a handle was opened with";
#endif
  ASSERT_TRUE(rename_no_replace(dir / "first", dir / "second"));
  auto after = final_path_of_handle(file->native_handle());
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(*after, final_path(dir / "second").value());
}

#ifndef _WIN32
TEST(HandlePathTest, DeletedFileHasNoPath) {
  test::TempDir dir;
  // Linux appends " (deleted)" to the /proc/self/fd link of an unlinked file. This name ends that
  // way while the file still exists, so judging by the suffix alone would fail the first check
  // below.
  auto file = File::open(dir / "gone (deleted)", {.access = FileAccess::write, .creation = Creation::create_new});
  ASSERT_TRUE(file);
  EXPECT_TRUE(final_path_of_handle(file->native_handle()));
  ASSERT_TRUE(remove_file(dir / "gone (deleted)"));
  auto gone = final_path_of_handle(file->native_handle());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().os_kind(), base::OsErrorKind::not_found);
}
#endif

}  // namespace
}  // namespace norva::platform
