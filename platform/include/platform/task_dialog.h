// The task dialog of the uninstaller. Win32: TaskDialogIndirect of common controls 6 (loaded from
// comctl32, which the manifest selects) with one custom button, the Cancel button, a verification
// check box, an information icon and a footer. POSIX has no such dialog: the stand-in writes the
// question to the error stream and answers as a closed window (Cancel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norva::platform {

struct TaskDialogTexts {
  std::string window_title;
  std::string main_instruction;
  std::string content;
  std::string verification;  // the check box, initially unchecked
  std::string footer;
  std::string button;  // the one custom button, also the default
  int button_id = 0;
};

// What the dialog returned: its HRESULT, the button that closed it and the check box.
struct TaskDialogAnswer {
  int32_t hresult = 0;
  int button = 0;
  bool verification_checked = false;
};

inline constexpr int kTaskDialogCancelButton = 2;  // IDCANCEL

// Blocks until the user answers. Test builds never show a dialog: they answer as
// NORVA_TEST_TASK_DIALOG says ("<hresult in hex> <button> <0 or 1>", read by every process) and
// as Cancel without it, and record the texts asked.
TaskDialogAnswer show_task_dialog(const TaskDialogTexts& texts);

#ifdef NORVA_TESTING
inline constexpr const char* kTaskDialogScriptVariable = "NORVA_TEST_TASK_DIALOG";
// Every dialog asked since the last call, oldest first; the record is emptied.
std::vector<TaskDialogTexts> take_recorded_task_dialogs();
namespace detail {
TaskDialogAnswer scripted_task_dialog(const TaskDialogTexts& texts);
}  // namespace detail
#endif

}  // namespace norva::platform
