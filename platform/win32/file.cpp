/*
 * Opens regular files and does the reading, writing, locking and size queries on the resulting
 * handle. Opening turns the options into CreateFileW arguments, then checks through the handle
 * what was really opened, so a directory, a device or an unwanted link is refused before a File
 * exists. The path is kept beside the handle, where test builds use it to choose injected faults.
 * Reads and writes share the handle's file position, which seek() moves.
 */
#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/fault_injection.h"
#include "platform/win32/file_info.h"
#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;
using win32::fail_code;
using win32::fail_last;

namespace {

// Missing from mingw-w64's headers.
constexpr DWORD kErrorStoppedOnSymlink = 681;

// ReadFile and WriteFile take 32-bit sizes.
constexpr size_t kMaxChunk = 1u << 30;

DWORD desired_access(FileAccess access) {
  // Reading the attributes is always allowed, so metadata() works on a write-only handle too.
  DWORD rights = FILE_READ_ATTRIBUTES;
  // Two separate tests, so an access that is neither plain read nor plain write gets both rights.
  if (access != FileAccess::write) rights |= GENERIC_READ;
  if (access != FileAccess::read) rights |= GENERIC_WRITE;
  return rights;
}

DWORD share_mode(const OpenOptions& options) {
  // With no sharing option set the result is 0, and other opens for reading, writing or deleting
  // fail while this handle lives.
  return (options.share_read ? FILE_SHARE_READ : 0) | (options.share_write ? FILE_SHARE_WRITE : 0) |
         (options.share_delete ? FILE_SHARE_DELETE : 0);
}

DWORD disposition(Creation creation) {
  switch (creation) {
    case Creation::open_existing:
      return OPEN_EXISTING;
    case Creation::create_new:
      return CREATE_NEW;
    case Creation::open_always:
      return OPEN_ALWAYS;
    case Creation::create_always:
      return CREATE_ALWAYS;
  }
  // A value outside the enum falls back to the mode that neither creates nor empties a file.
  return OPEN_EXISTING;
}

// LockFileEx over every byte the file could ever have.
OVERLAPPED from_start() {
  OVERLAPPED at{};
  return at;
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
  auto wide = win32::long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  DWORD how = disposition(options.creation);
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // Without following links the reparse point itself is opened and then refused. Truncating is
  // left until after that check, so a link is never emptied in passing.
  bool truncate = false;
  if (!options.follow_links) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    if (how == CREATE_ALWAYS) {
      // OPEN_ALWAYS still creates a missing file but leaves an existing one's content alone.
      how = OPEN_ALWAYS;
      truncate = true;
    }
  }
  HANDLE raw =
      ::CreateFileW(wide->c_str(), desired_access(options.access), share_mode(options), nullptr, how, flags, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail_last();
  // Owned from here on, so each early return below closes the handle.
  UniqueHandle handle(raw);
  auto status = win32::status_of_handle(raw);
  if (!status) return std::unexpected(std::move(status.error()));
  if (status->kind == FileKind::directory) return fail_code(ERROR_ACCESS_DENIED);
  // Tests the reparse flag and not the kind, so reparse points that are not links are refused too.
  if (!options.follow_links && status->is_reparse_point) return fail_code(kErrorStoppedOnSymlink);
  if (status->kind != FileKind::file) return fail_code(ERROR_INVALID_FUNCTION);  // a device
  // Cuts at the current position, which is 0 on a new handle. It needs write access, so emptying a
  // file opened only for reading fails.
  if (truncate && !::SetEndOfFile(raw)) return fail_last();
  return File(std::move(handle), path);
}

Result<size_t> File::read(std::span<std::byte> buffer) {
  DWORD got = 0;
  // One call reads at most 1 GiB and may return less than asked, so callers loop until they get 0,
  // the end of the file. An empty buffer gives 0 as well.
  DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxChunk));
  if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return fail_last();
  }
  return got;
}

Result<void> File::write_all(std::span<const std::byte> bytes) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::write, path_)) return std::unexpected(*fault);
#endif
  // A span of 2.5 GiB goes out as 1, 1 and 0.5 GiB if each call takes all it is given. When a
  // later call fails, the bytes already written stay in the file.
  while (!bytes.empty()) {
    DWORD put = 0;
    DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    if (!::WriteFile(handle_.get(), bytes.data(), wanted, &put, nullptr)) return fail_last();
    // Without this a call that succeeds but writes nothing would loop forever.
    if (put == 0) return fail_code(ERROR_WRITE_FAULT);
    bytes = bytes.subspan(put);
  }
  return {};
}

Result<void> File::flush() {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::flush, path_)) return std::unexpected(*fault);
#endif
  if (!::FlushFileBuffers(handle_.get())) return fail_last();
  return {};
}

Result<void> File::seek(uint64_t offset) {
  // A larger offset would turn negative in the signed LONGLONG. Seeking past the end is allowed
  // and does not by itself grow the file.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return fail_code(ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) return fail_last();
  return {};
}

Result<uint64_t> File::size() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_.get(), &size)) return fail_last();
  return static_cast<uint64_t>(size.QuadPart);
}

Result<FileStatus> File::metadata() const { return win32::status_of_handle(handle_.get()); }

Result<void> File::try_lock_exclusive() {
  // Offset 0 with both length halves at MAXDWORD covers the whole file. The lock belongs to this
  // handle, so a second handle in the same process is kept out too.
  OVERLAPPED at = from_start();
  // A lock held by any other handle fails at once with ERROR_LOCK_VIOLATION: lock_violation.
  if (!::LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
    return fail_last();
  return {};
}

Result<void> File::unlock() {
  // The range must match the locked one exactly, or the call fails.
  OVERLAPPED at = from_start();
  if (!::UnlockFileEx(handle_.get(), 0, MAXDWORD, MAXDWORD, &at)) return fail_last();
  return {};
}

}  // namespace norva::platform
