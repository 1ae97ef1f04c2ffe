// File-system operations on paths. None of them follows a link unless it says so.
// Win32: MoveFileExW (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, retried through
// SetFileInformationByHandle POSIX rename when refused with access denied; without
// REPLACE_EXISTING for no-replace), CopyFileExW, DeleteFileW, RemoveDirectoryW, CreateDirectoryW,
// FindFirstFileExW / FindNextFileW with reparse tags, GetFileAttributesExW plus the reparse tag,
// GetFinalPathNameByHandleW, GetModuleFileNameW; flushing a directory is a no-op there.
// POSIX: rename, renameat2(RENAME_NOREPLACE), unlink, rmdir, mkdir, fsync of the directory,
// lstat, openat/fdopendir walks with O_NOFOLLOW, realpath, /proc/self/exe.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"
#include "platform/file_status.h"

namespace norva::platform {

// Moves `from` onto `to`, replacing a file there, atomically where the file system allows.
base::Result<void> move_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `to` only when nothing is at `to`: otherwise fails with already_exists and
// leaves both in place. Where the file system lacks an atomic no-replace rename, a file is moved
// by link + unlink (still atomic against a racing creator); a directory then by a check and a
// rename.
base::Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies the content (and permissions) of `from` to `to`, replacing a file at `to`.
base::Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or a link (the link itself).
base::Result<void> remove_file(const std::filesystem::path& path);
// Removes an empty directory (or a directory link itself).
base::Result<void> remove_directory(const std::filesystem::path& path);
// Creates one directory; its parent must exist. Anything already at the path: already_exists.
base::Result<void> create_directory(const std::filesystem::path& path);
// Creates the directory and every missing parent; an existing directory is fine.
base::Result<void> create_directories(const std::filesystem::path& path);
// Makes a directory's entries (creations, renames) durable.
base::Result<void> flush_directory(const std::filesystem::path& path);
// Whether flush_file_system exists here. Linux flushes a whole file system in one call (syncfs),
// far cheaper than one flush per file for thousands of new files; Windows grants an unprivileged
// process no such call, so callers flush each file there.
inline constexpr bool kCanFlushFileSystem =
#ifdef _WIN32
    false;
#else
    true;
#endif
// Makes every written file and directory entry of the file system that holds `path` durable, and
// reports a write-back error of any of them. Where kCanFlushFileSystem is false it fails with the
// system's "not supported" error.
base::Result<void> flush_file_system(const std::filesystem::path& path);

// What is at the path itself, never following a link there.
base::Result<FileStatus> symlink_status(const std::filesystem::path& path);
// What the path leads to, following links (GetFileAttributesExW after opening the target).
base::Result<FileStatus> status(const std::filesystem::path& path);

struct DirEntry {
  std::filesystem::path name;  // the file name only
  FileStatus status;           // of the entry itself, links not followed
};
// The entries of a directory except "." and "..", in no particular order. An entry that vanishes
// while it is listed, or that cannot be examined, is left out. DirectoryReader reads lazily.
base::Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path);

// Removes a file, a link or a directory with all its content. Never follows a link: a link inside
// is removed as a link and never entered, and a link as `path` is removed itself. Stops at the
// first error.
base::Result<void> remove_tree(const std::filesystem::path& path);

// The running program's own executable file.
base::Result<std::filesystem::path> current_executable_path();
// The process's working folder, and changing it (Win32: GetCurrentDirectoryW,
// SetCurrentDirectoryW; POSIX: getcwd, chdir). Windows keeps a process's working folder open, so
// it cannot be removed while the process works there.
base::Result<std::filesystem::path> current_directory();
base::Result<void> set_current_directory(const std::filesystem::path& path);
// The absolute path of an existing entry with every link resolved, as the system reports it for
// an open handle (Win32: without the "\\?\" prefix GetFinalPathNameByHandleW puts on it, which
// std::filesystem of GCC 12 takes for a relative path).
base::Result<std::filesystem::path> final_path(const std::filesystem::path& path);

}  // namespace norva::platform
