// Test builds: the scripted answer of the task dialog and the record of the dialogs asked.
#include "platform/environment.h"
#include "platform/task_dialog.h"

#ifdef NORVA_TESTING

#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace norva::platform {
namespace {

std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<TaskDialogTexts>& recorded() {
  static std::vector<TaskDialogTexts> dialogs;
  return dialogs;
}

}  // namespace

namespace detail {

TaskDialogAnswer scripted_task_dialog(const TaskDialogTexts& texts) {
  {
    std::lock_guard lock(record_mutex());
    recorded().push_back(texts);
  }
  TaskDialogAnswer answer{0, kTaskDialogCancelButton, false};
  // The platform's reader: on Windows the C runtime's getenv misses later SetEnvironmentVariableW.
  const auto script = get_environment_variable(kTaskDialogScriptVariable);
  if (!script || script->empty()) return answer;
  std::istringstream fields(*script);
  std::string hresult;
  int button = 0;
  int checked = 0;
  if (fields >> hresult >> button >> checked) {
    answer.hresult = static_cast<int32_t>(std::stoul(hresult, nullptr, 16));
    answer.button = button;
    answer.verification_checked = checked != 0;
  }
  return answer;
}

}  // namespace detail

std::vector<TaskDialogTexts> take_recorded_task_dialogs() {
  std::lock_guard lock(record_mutex());
  return std::exchange(recorded(), {});
}

}  // namespace norva::platform

#endif  // NORVA_TESTING
