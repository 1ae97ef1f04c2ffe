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

Result<size_t> PipeWriter::write(std::span<const std::byte> bytes) {
  DWORD put = 0;
  DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
  // A reader that has gone away: ERROR_NO_DATA or ERROR_BROKEN_PIPE, an error like any other.
  if (!::WriteFile(handle_.get(), bytes.data(), wanted, &put, nullptr)) return fail_last();
  return put;
}

Result<void> PipeWriter::write_all(std::string_view bytes) {
  auto rest = std::as_bytes(std::span(bytes));
  while (!rest.empty()) {
    auto put = write(rest);
    if (!put) return std::unexpected(std::move(put.error()));
    if (*put == 0) return fail_code(ERROR_WRITE_FAULT);
    rest = rest.subspan(*put);
  }
  return {};
}

}  // namespace norva::platform
