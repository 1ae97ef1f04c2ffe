// The message of a failed storage step of an update. Failures the user can act on (no access,
// a full disk, a file in use) get a label in front, which the failure rules recognise; the
// operation and the cause follow as their own segments.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norva::launcher {

// "<label>: <context>: <error>" or "<context>: <error>". `context` is one of the storage
// operations of the failure rules; the caller wraps the text into its error.
std::string classify_storage_io_error(std::string_view context, const base::Error& error);

}  // namespace norva::launcher
