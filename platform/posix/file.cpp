#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/posix/os_error.h"
#include "platform/posix/stat.h"

namespace norva::platform {

using base::Result;
using posix::fail_errno;
using posix::fail_last;

namespace {

// Non-blocking only for the open itself: a FIFO or a device placed under the name must not hold
// the caller (with its locks) until a peer appears. O_NOCTTY: a terminal never becomes ours.
int open_flags(const OpenOptions& options) {
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (options.access) {
    case FileAccess::read:
      flags |= O_RDONLY;
      break;
    case FileAccess::write:
      flags |= O_WRONLY;
      break;
    case FileAccess::read_write:
      flags |= O_RDWR;
      break;
  }
  switch (options.creation) {
    case Creation::open_existing:
      break;
    case Creation::create_new:
      flags |= O_CREAT | O_EXCL;
      break;
    case Creation::open_always:
      flags |= O_CREAT;
      break;
    case Creation::create_always:
      flags |= O_CREAT | O_TRUNC;
      break;
  }
  if (!options.follow_links) flags |= O_NOFOLLOW;
  return flags;
}

// A whole-file OFD lock request: owned by the open file description, so by this handle alone.
struct flock whole_file(short type) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end, however the file grows
  return request;
}

}  // namespace

Result<File> File::open(const std::filesystem::path& path, const OpenOptions& options) {
#ifdef NORVA_TESTING
  if (options.creation != Creation::open_existing) {
    if (auto fault = faults::injected_fault(faults::FaultPoint::create, path)) return std::unexpected(*fault);
  } else if (!options.share_read && !options.share_write) {
    if (auto fault = faults::injected_fault(faults::FaultPoint::hold, path)) return std::unexpected(*fault);
  }
#endif
  int fd;
  do {
    fd = ::open(path.c_str(), open_flags(options), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_last();
  UniqueHandle handle(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_last();
  // A File is a regular file: Windows refuses to open a directory this way, so POSIX does too,
  // and anything else another program may have put there (FIFO, socket, device) is refused.
  if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail_errno(EINVAL);
  int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return fail_last();
  return File(std::move(handle), path);
}

Result<size_t> File::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t got = ::read(handle_.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail_last();
  }
}

Result<void> File::write_all(std::span<const std::byte> bytes) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::write, path_)) return std::unexpected(*fault);
#endif
  while (!bytes.empty()) {
    ssize_t put = ::write(handle_.get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return fail_last();
    if (put == 0) return fail_errno(EIO);
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

Result<void> File::flush() {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::flush, path_)) return std::unexpected(*fault);
#endif
  if (::fsync(handle_.get()) != 0) return fail_last();
  return {};
}

Result<void> File::seek(uint64_t offset) {
  if (::lseek(handle_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail_last();
  return {};
}

Result<uint64_t> File::size() const {
  auto status = metadata();
  if (!status) return std::unexpected(std::move(status.error()));
  return status->size;
}

Result<FileStatus> File::metadata() const {
  struct stat st;
  if (::fstat(handle_.get(), &st) != 0) return fail_last();
  return posix::status_from_stat(st);
}

Result<void> File::try_lock_exclusive() {
  struct flock request = whole_file(F_WRLCK);
  if (::fcntl(handle_.get(), F_OFD_SETLK, &request) == 0) return {};
  int err = errno;
  // A lock held elsewhere reads EAGAIN (or EACCES on some systems): Windows' lock violation.
  if (err == EAGAIN || err == EACCES)
    return std::unexpected(posix::errno_error(err, base::OsErrorKind::lock_violation));
  return fail_errno(err);
}

Result<void> File::unlock() {
  struct flock request = whole_file(F_UNLCK);
  if (::fcntl(handle_.get(), F_OFD_SETLK, &request) != 0) return fail_last();
  return {};
}

}  // namespace norva::platform
