#include "platform/handle.h"

#include <unistd.h>

namespace norva::platform {

void UniqueHandle::reset(NativeHandle handle) {
  // close() releases the descriptor even when it reports EINTR; never retry.
  if (handle_ != kNoHandle) ::close(handle_);
  handle_ = handle;
}

}  // namespace norva::platform
