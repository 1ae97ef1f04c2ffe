// Open files with Windows-style creation and share modes, and whole-file locks.
// Win32: CreateFileW (GENERIC_READ/WRITE, FILE_SHARE_*, CREATE_NEW / OPEN_ALWAYS / CREATE_ALWAYS /
// OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT for no-follow), ReadFile, WriteFile,
// FlushFileBuffers, SetFilePointerEx, GetFileInformationByHandle, LockFileEx with
// LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY over the whole range, UnlockFileEx.
// POSIX: open with O_CLOEXEC, read, write, fsync, lseek, fstat, F_OFD_SETLK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_status.h"
#include "platform/handle.h"

namespace norva::platform {

enum class FileAccess { read, write, read_write };

enum class Creation {
  open_existing,  // fails with not_found when absent
  create_new,     // fails with already_exists when present; never touches the existing file
  open_always,    // opens, creating an empty file when absent
  create_always,  // creates, or truncates an existing file
};

struct OpenOptions {
  FileAccess access = FileAccess::read;
  Creation creation = Creation::open_existing;
  // What other handles may do while this one is open (FILE_SHARE_READ/WRITE/DELETE). POSIX has no
  // share modes: there they are recorded and ignored, so a conflicting open succeeds.
  bool share_read = true;
  bool share_write = true;
  bool share_delete = true;
  // false: a path whose last component is a link or reparse point fails to open. Only the last
  // component: the folders on the way may be links.
  bool follow_links = false;
};

// Whether other openers are refused by share modes. POSIX has none: a handle kept open there to
// guard a file guards nothing.
inline constexpr bool kHasShareModes =
#ifdef _WIN32
    true;
#else
    false;
#endif

// A regular file, open until destruction. Anything else at the path (a directory, a FIFO, a
// device) is refused, and the open never waits for a peer of a FIFO.
class File {
 public:
  static base::Result<File> open(const std::filesystem::path& path, const OpenOptions& options);

  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  // Reads at most buffer.size() bytes at the current position; 0 at the end. Interruptions are
  // retried.
  base::Result<size_t> read(std::span<std::byte> buffer);
  // Reads from the current position to the end, but never more than `limit` bytes: pass a cap
  // plus one to tell an oversized file from one of exactly the cap.
  base::Result<std::string> read_up_to(size_t limit);
  // Writes every byte (partial writes continued); a write that takes nothing is an error.
  base::Result<void> write_all(std::span<const std::byte> bytes);
  base::Result<void> write_all(std::string_view bytes);
  // Pushes the file's data and metadata to the disk (fsync / FlushFileBuffers).
  base::Result<void> flush();
  base::Result<void> seek(uint64_t offset);
  base::Result<uint64_t> size() const;
  base::Result<FileStatus> metadata() const;

  // Whole-file exclusive lock that never waits. Refused because another handle holds it (in this
  // process or another): an error of kind lock_violation. The lock belongs to this handle and
  // ends with it; on POSIX the handle needs write access. Linux OFD locks make two handles of one
  // process conflict, as on Windows.
  base::Result<void> try_lock_exclusive();
  base::Result<void> unlock();

  const std::filesystem::path& path() const { return path_; }
  NativeHandle native_handle() const { return handle_.get(); }

 private:
  File(UniqueHandle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}

  UniqueHandle handle_;
  std::filesystem::path path_;
};

}  // namespace norva::platform
