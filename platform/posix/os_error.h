// The one place where errno becomes an Error.
#pragma once

#include <optional>

#include "base/error.h"

namespace norva::platform::posix {

base::OsErrorKind kind_of_errno(int err);

// Error::from_os with errno, its kind and the strerror text; `kind` overrides the kind where the
// call gives the code its meaning (a refused lock is EAGAIN).
base::Error errno_error(int err, std::optional<base::OsErrorKind> kind = std::nullopt);

// errno_error of the current errno.
base::Error last_error(std::optional<base::OsErrorKind> kind = std::nullopt);

inline std::unexpected<base::Error> fail_errno(int err) { return std::unexpected(errno_error(err)); }
inline std::unexpected<base::Error> fail_last() { return std::unexpected(last_error()); }

}  // namespace norva::platform::posix
