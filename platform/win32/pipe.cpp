#include "platform/pipe.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;
using win32::fail_code;
using win32::fail_last;

namespace {

constexpr size_t kMaxChunk = 1u << 30;
// A non-waiting write larger than the pipe's room may take nothing at all: small pieces always fit
// once the reader has made some room.
constexpr size_t kMaxNoWaitChunk = 4096;

// Anonymous pipes have no timed read: a read with a deadline polls PeekNamedPipe, with short
// naps that grow while nothing comes.
constexpr auto kFirstNap = std::chrono::milliseconds(1);
constexpr auto kLongestNap = std::chrono::milliseconds(10);

}  // namespace

Result<size_t> PipeReader::read(std::span<std::byte> buffer) {
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxChunk));
  if (::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) return got;
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writing end is closed: the end
  return fail_last();
}

Result<size_t> PipeReader::bytes_available() {
  DWORD waiting = 0;
  if (::PeekNamedPipe(handle_.get(), nullptr, 0, nullptr, &waiting, nullptr)) return waiting;
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return fail_last();
}

Result<std::string> PipeReader::read_until(size_t limit, MonotonicTime deadline) {
  std::string out;
  auto nap = kFirstNap;
  while (out.size() < limit) {
    size_t wanted = std::min<size_t>(limit - out.size(), 64 * 1024);
    if (deadline != MonotonicTime::max()) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(handle_.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) break;
        return fail_last();
      }
      if (waiting == 0) {
        MonotonicTime now = monotonic_now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<MonotonicTime::duration>(nap, deadline - now));
        nap = std::min<std::chrono::milliseconds>(nap * 2, kLongestNap);
        continue;
      }
      wanted = std::min<size_t>(wanted, waiting);  // never blocks past the deadline
      nap = kFirstNap;
    }
    size_t old_size = out.size();
    out.resize(old_size + wanted);
    auto got = read(std::as_writable_bytes(std::span(out).subspan(old_size)));
    if (!got) return std::unexpected(std::move(got.error()));
    out.resize(old_size + *got);
    if (*got == 0) break;
  }
  return out;
}

Result<size_t> PipeWriter::write(std::span<const std::byte> bytes, MonotonicTime deadline) {
  // Anonymous pipes have no timed write: in PIPE_NOWAIT mode a write takes what fits at once, and a
  // full pipe is polled with short naps until the deadline.
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(handle_.get(), &mode, nullptr, nullptr)) return fail_last();
  auto nap = kFirstNap;
  for (;;) {
    DWORD put = 0;
    DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), kMaxNoWaitChunk));
    // A reader that has gone away: ERROR_NO_DATA or ERROR_BROKEN_PIPE, an error like any other.
    if (!::WriteFile(handle_.get(), bytes.data(), wanted, &put, nullptr)) return fail_last();
    if (put > 0 || bytes.empty()) return put;
    MonotonicTime now = monotonic_now();
    if (now >= deadline) return fail_code(ERROR_TIMEOUT);
    std::this_thread::sleep_for(std::min<MonotonicTime::duration>(nap, deadline - now));
    nap = std::min<std::chrono::milliseconds>(nap * 2, kLongestNap);
  }
}

}  // namespace norva::platform
