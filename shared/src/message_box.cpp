/*
 * Shows an error in a dialog box, but only when the process has no console.
 */
#include "shared/src/message_box.h"

#include "platform/dialog.h"

namespace norva::shared {

void show_error_box_without_console(std::string_view caption, std::string_view message) {
  if (platform::has_console()) return;
  platform::show_message_box(caption, message, platform::MessageIcon::error);
}

}  // namespace norva::shared
