/*
 * Turns errno values into Errors that carry the code, a portable kind and the system's text.
 * last_error hands the current errno to errno_error, which uses the kind from kind_of_errno unless
 * the caller gives one.
 */
#include "platform/posix/os_error.h"

#include <cerrno>
#include <cstring>

namespace norva::platform::posix {

using base::OsErrorKind;

OsErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT:
    // A path that runs through a non-directory names nothing, so it counts as not found.
    case ENOTDIR:
    case ESRCH:
      return OsErrorKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return OsErrorKind::access_denied;
    case EEXIST:
      return OsErrorKind::already_exists;
    case ENOSPC:
    case EDQUOT:
      return OsErrorKind::disk_full;
    case EBUSY:
    case ETXTBSY:
      return OsErrorKind::sharing_violation;
    case EAGAIN:
      return OsErrorKind::would_block;
    case EINTR:
      return OsErrorKind::interrupted;
    case ETIMEDOUT:
      return OsErrorKind::timed_out;
    case EINVAL:
    case ENAMETOOLONG:
      return OsErrorKind::invalid_input;
    default:
      return OsErrorKind::other;
  }
}

base::Error errno_error(int err, std::optional<OsErrorKind> kind) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return base::Error::from_os({err, kind.value_or(kind_of_errno(err)), text});
}

// Call it right after the failing call, since later library calls may change errno.
base::Error last_error(std::optional<OsErrorKind> kind) { return errno_error(errno, kind); }

}  // namespace norva::platform::posix
