#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/os_error.h"
#include "platform/posix/poll_timeout.h"

namespace norva::platform {

using base::Result;
using posix::fail_errno;
using posix::fail_last;

namespace {

// Waits until the pipe is readable (data or a closed writer); false at the deadline.
Result<bool> wait_readable(int fd, MonotonicTime deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, posix::poll_timeout_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return fail_last();
  }
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end this process; Windows
// just reports the error. Block the signal for this thread during the write and drop the one the
// write raised, so only EPIPE remains.
ssize_t write_without_sigpipe(int fd, const void* data, size_t size) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t put = ::write(fd, data, size);
  int err = errno;
  if (put < 0 && err == EPIPE && !was_pending) {
    timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = err;
  return put;
}

}  // namespace

Result<size_t> PipeReader::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t got = ::read(handle_.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail_last();
  }
}

Result<size_t> PipeReader::bytes_available() {
  int waiting = 0;
  if (::ioctl(handle_.get(), FIONREAD, &waiting) != 0) return fail_last();
  return static_cast<size_t>(waiting);
}

Result<std::string> PipeReader::read_until(size_t limit, MonotonicTime deadline) {
  std::string out;
  while (out.size() < limit) {
    auto readable = wait_readable(handle_.get(), deadline);
    if (!readable) return std::unexpected(std::move(readable.error()));
    if (!*readable) break;
    size_t old_size = out.size();
    out.resize(old_size + std::min<size_t>(limit - old_size, 64 * 1024));
    auto got = read(std::as_writable_bytes(std::span(out).subspan(old_size)));
    if (!got) return std::unexpected(std::move(got.error()));
    out.resize(old_size + *got);
    if (*got == 0) break;
  }
  return out;
}

Result<size_t> PipeWriter::write(std::span<const std::byte> bytes, MonotonicTime deadline) {
  // Non-blocking, so a child that reads nothing cannot hold us past the deadline.
  int flags = ::fcntl(handle_.get(), F_GETFL);
  if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(handle_.get(), F_SETFL, flags | O_NONBLOCK) != 0))
    return fail_last();
  for (;;) {
    ssize_t put = write_without_sigpipe(handle_.get(), bytes.data(), bytes.size());
    if (put >= 0) return static_cast<size_t>(put);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail_last();
    pollfd entry{handle_.get(), POLLOUT, 0};
    int ready = ::poll(&entry, 1, posix::poll_timeout_ms(deadline));
    if (ready == 0) return fail_errno(ETIMEDOUT);
    if (ready < 0 && errno != EINTR) return fail_last();
  }
}

}  // namespace norva::platform
