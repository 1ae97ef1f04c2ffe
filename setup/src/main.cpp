#include "base/process_exit.h"
#include "setup/src/embedded_launcher.h"
#include "setup/src/setup_transaction.h"

#ifdef NORVA_TESTING
#include "platform/dialog.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

// Test builds record message boxes instead of showing them; process tests read them from the file
// that NORVA_TEST_MESSAGE_BOXES names: per box its caption, a line end, its text and a NUL.
void save_recorded_message_boxes() {
  auto target = norva::platform::get_environment_variable("NORVA_TEST_MESSAGE_BOXES");
  if (!target || target->empty()) return;
  std::string content;
  for (const auto& box : norva::platform::take_recorded_message_boxes()) {
    content += box.caption + "\n" + box.text;
    content += '\0';
  }
  auto file = norva::platform::File::open(
      norva::platform::path_from_utf8(*target),
      {.access = norva::platform::FileAccess::write, .creation = norva::platform::Creation::create_always});
  if (file) (void)file->write_all(content);
}

}  // namespace
#endif

int main() {
  const int status =
      norva::setup::setup_main(norva::setup::process_setup_environment(), norva::setup::embedded_launcher_image());
#ifdef NORVA_TESTING
  save_recorded_message_boxes();
#endif
  norva::base::exit_process(status);
}
