/*
 * Closes the handle it holds, unless that is kNoHandle, before taking another.
 */
#include "platform/handle.h"

#include <windows.h>

namespace norva::platform {

void UniqueHandle::reset(NativeHandle handle) {
  if (handle_ != kNoHandle) ::CloseHandle(handle_);
  handle_ = handle;
}

}  // namespace norva::platform
