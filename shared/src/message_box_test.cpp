#include "shared/src/message_box.h"

#include <gtest/gtest.h>

#include "platform/dialog.h"

namespace norva::shared {
namespace {

TEST(MessageBoxTest, ErrorBoxOnlyWithoutAConsole) {
  (void)platform::take_recorded_message_boxes();
  // The test runner gives this process an error stream (a pipe or a file): nothing is shown.
  show_error_box_without_console("Tovrel", "com console");
  EXPECT_TRUE(platform::take_recorded_message_boxes().empty());
  {
    platform::ScopedNoStandardError detached;
    show_error_box_without_console("Tovrel", "sem console");
  }
  const std::vector<platform::RecordedMessageBox> expected = {{"Tovrel", "sem console", platform::MessageIcon::error}};
  EXPECT_EQ(platform::take_recorded_message_boxes(), expected);
}

}  // namespace
}  // namespace norva::shared
