#include "platform/task_dialog.h"

#include "platform/standard_output.h"

namespace norva::platform {

// Linux has no task dialog: the question goes to the error stream and is answered as a closed
// window, so nothing is removed without a real confirmation.
TaskDialogAnswer show_task_dialog(const TaskDialogTexts& texts) {
#ifdef NORVA_TESTING
  return detail::scripted_task_dialog(texts);
#else
  (void)write_standard_error("[task dialog] " + texts.window_title + ": " + texts.main_instruction + "\n");
  return {0, kTaskDialogCancelButton, false};
#endif
}

}  // namespace norva::platform
