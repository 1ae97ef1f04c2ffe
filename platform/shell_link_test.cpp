#include "platform/shell_link.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

// Written and loaded back with the four items (a shell link on Windows, a text file on Linux).
TEST(ShellLinkTest, LoadsBackWhatWasSaved) {
  test::TempDir dir;
  const auto target = dir / "Tovrel Launcher.exe";
  ASSERT_TRUE(File::open(target, {.access = FileAccess::write, .creation = Creation::create_new}).has_value());
  for (int round = 0; round < 2; ++round) {  // the second save replaces the first
    auto made = create_shell_link(dir / "Tovrel.lnk", target, dir.path(), "Tovrel");
    ASSERT_TRUE(made) << made.error().to_string();
  }
  auto link = read_shell_link(dir / "Tovrel.lnk");
  ASSERT_TRUE(link) << link.error().to_string();
  EXPECT_EQ(link->target, path_to_utf8(target));
  EXPECT_EQ(link->working_folder, path_to_utf8(dir.path()));
  EXPECT_EQ(link->description, "Tovrel");
  EXPECT_EQ(link->icon_path, path_to_utf8(target));
  EXPECT_EQ(link->icon_index, 0);
}

}  // namespace
}  // namespace norva::platform
