/*
 * Shows a modal task dialog with one custom button, Cancel and a verification check box, and
 * returns the call's HRESULT, the pressed button and the state of the box. The texts are converted
 * to UTF-16 and the dialog function is looked up at run time; if it cannot be found, the answer
 * carries a failure code and no window appears. Test builds take the answer from a scripted
 * function instead.
 */
#include "platform/task_dialog.h"

#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <cstddef>

#include "platform/win32/text.h"

namespace norva::platform {

// The layout TaskDialogIndirect reads: byte-packed, 160 bytes on x64.
static_assert(sizeof(TASKDIALOGCONFIG) == 160);
static_assert((TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT) == 0x01000008);
static_assert(TDCBF_CANCEL_BUTTON == 0x0008);
// The pressed button is passed on as Windows reports it, so the portable constant must equal
// IDCANCEL for a cancelled dialog to be recognised.
static_assert(IDCANCEL == kTaskDialogCancelButton);

namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Test builds compile this function but do not call it, hence maybe_unused.
[[maybe_unused]] TaskDialogAnswer show_real_task_dialog(const TaskDialogTexts& texts) {
  // Looked up at run time: only common controls 6, which the manifest selects, has it.
  HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
  auto function = comctl == nullptr ? nullptr
                                    : reinterpret_cast<TaskDialogIndirectFunction>(
                                          reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")));
  // Also reached when the library itself did not load.
  if (function == nullptr) return {static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)), 0, false};

  // The config and the button store only pointers into these strings, so all of them must live
  // until the dialog call returns.
  const std::wstring title = win32::widen(texts.window_title);
  const std::wstring instruction = win32::widen(texts.main_instruction);
  const std::wstring content = win32::widen(texts.content);
  const std::wstring verification = win32::widen(texts.verification);
  const std::wstring footer = win32::widen(texts.footer);
  const std::wstring button_text = win32::widen(texts.button);
  TASKDIALOG_BUTTON button{texts.button_id, button_text.c_str()};

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  config.hInstance = nullptr;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_INFORMATION_ICON;
  config.pszMainInstruction = instruction.c_str();
  config.pszContent = content.c_str();
  config.cButtons = 1;
  config.pButtons = &button;
  // Makes the custom button, not Cancel, the one that Enter presses.
  config.nDefaultButton = texts.button_id;
  config.cRadioButtons = 0;
  config.pRadioButtons = nullptr;
  config.pszVerificationText = verification.c_str();
  config.pszExpandedInformation = nullptr;
  config.pszFooterIcon = TD_INFORMATION_ICON;
  config.pszFooter = footer.c_str();
  config.pfCallback = nullptr;
  config.cxWidth = 0;

  int pressed = 0;
  BOOL checked = FALSE;
  // The null argument is the radio button result, as the dialog has none.
  const HRESULT result = function(&config, &pressed, nullptr, &checked);
  return {static_cast<int32_t>(result), pressed, checked != FALSE};
}

}  // namespace

TaskDialogAnswer show_task_dialog(const TaskDialogTexts& texts) {
#ifdef NORVA_TESTING
  // A modal dialog would block an unattended test run.
  return detail::scripted_task_dialog(texts);
#else
  return show_real_task_dialog(texts);
#endif
}

}  // namespace norva::platform
