// The parent's ends of a child's standard pipes. Win32: anonymous pipes (CreatePipe, handles not
// inheritable), ReadFile, WriteFile (the writing end in PIPE_NOWAIT mode), PeekNamedPipe. POSIX: pipe2 with O_CLOEXEC, poll, FIONREAD.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"
#include "platform/handle.h"

namespace norva::platform {

class PipeReader {
 public:
  explicit PipeReader(UniqueHandle handle) : handle_(std::move(handle)) {}

  // Blocks until some bytes arrive; 0 once the writing end is closed and everything was read.
  base::Result<size_t> read(std::span<std::byte> buffer);
  // How many bytes can be read now without blocking (PeekNamedPipe); a closed writing end with
  // nothing left counts as 0.
  base::Result<size_t> bytes_available();
  // Reads until `limit` bytes have arrived, the writing end is closed or `deadline` passes, and
  // returns what arrived (possibly nothing).
  base::Result<std::string> read_until(size_t limit, MonotonicTime deadline);
  void close() { handle_.reset(); }

 private:
  UniqueHandle handle_;
};

class PipeWriter {
 public:
  explicit PipeWriter(UniqueHandle handle) : handle_(std::move(handle)) {}

  // Writes some of the bytes, waiting for room in the pipe at most until `deadline`, when it fails
  // with timed_out. A reader that has gone away is an error, never a signal.
  base::Result<size_t> write(std::span<const std::byte> bytes, MonotonicTime deadline);
  // Writes every byte by `deadline`, else fails with timed_out (what was written stays written).
  base::Result<void> write_all(std::string_view bytes, MonotonicTime deadline);
  // The reader then sees the end of its input.
  void close() { handle_.reset(); }

 private:
  UniqueHandle handle_;
};

}  // namespace norva::platform
