/*
 * Checks that console detection follows the state of standard error, and that message boxes in
 * test builds are queued for a test to take.
 */
#include "platform/dialog.h"

#include <gtest/gtest.h>

namespace norva::platform {
namespace {

TEST(DialogTest, StandardErrorDecidesWhetherThereIsAConsole) {
  EXPECT_TRUE(has_console());
  {
    // The scope gives standard error back, as the last check shows.
    ScopedNoStandardError detached;
    EXPECT_FALSE(has_console());
  }
  EXPECT_TRUE(has_console());
}

TEST(DialogTest, TestBuildsRecordTheBoxInsteadOfShowingIt) {
  (void)take_recorded_message_boxes();
  show_message_box("Tovrel", "linha 1\n\nlinha 2 & mais", MessageIcon::error);
  show_message_box("Tovrel", "info", MessageIcon::information);
  const std::vector<RecordedMessageBox> expected = {
      {"Tovrel", "linha 1\n\nlinha 2 & mais", MessageIcon::error},
      {"Tovrel", "info", MessageIcon::information},
  };
  EXPECT_EQ(take_recorded_message_boxes(), expected);
  // Taking also empties the list.
  EXPECT_TRUE(take_recorded_message_boxes().empty());
}

}  // namespace
}  // namespace norva::platform
