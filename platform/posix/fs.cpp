/*
 * Carries out file system operations on paths and reports each failure as an Error built from
 * errno. Simple operations pass one system call through check; renaming without replacement and
 * creating nested directories combine several calls and choose the next step by the errno of the
 * last. In test builds the operations that change or flush something first ask for an injected
 * fault, before touching the disk.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/fault_injection.h"
#include "platform/handle.h"
#include "platform/posix/os_error.h"
#include "platform/posix/stat.h"

namespace norva::platform {

using base::Result;
using posix::fail_errno;
using posix::fail_last;

namespace {

// Takes the result of a call made in the argument itself, so nothing runs in between that could
// change errno.
Result<void> check(int rc) {
  if (rc != 0) return fail_last();
  return {};
}

#ifdef NORVA_TESTING
std::optional<base::Error> move_fault(const std::filesystem::path& from) {
  return faults::injected_fault(faults::FaultPoint::move, from);
}
#endif

// For file systems without RENAME_NOREPLACE. A hard link cannot replace anything, so a file moves
// atomically; a directory cannot be linked and is moved by a check and a rename.
Result<void> rename_no_replace_fallback(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st;
  // lstat keeps a link to a directory out of the directory branch; it moves by hard link like a
  // file.
  if (::lstat(from.c_str(), &st) != 0) return fail_last();
  if (S_ISDIR(st.st_mode)) {
    if (::lstat(to.c_str(), &st) == 0) return fail_errno(EEXIST);
    // Only ENOENT shows that the target is free; after another error, such as EACCES, that is
    // unknown and the move stops.
    if (errno != ENOENT) return fail_last();
    return check(::rename(from.c_str(), to.c_str()));
  }
  // Fails with EEXIST when the target exists. Until the unlink below, the file has both names.
  if (::link(from.c_str(), to.c_str()) != 0) return fail_last();
  if (::unlink(from.c_str()) != 0) {
    // Saved because the undo may overwrite errno, and the caller needs the reason the move failed.
    int err = errno;
    ::unlink(to.c_str());  // undo, so the move did not half happen
    return fail_errno(err);
  }
  return {};
}

}  // namespace

Result<void> move_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef NORVA_TESTING
  if (auto fault = move_fault(from)) return std::unexpected(*fault);
#endif
  // rename replaces an existing file atomically, but cannot cross file systems: that fails with
  // EXDEV.
  return check(::rename(from.c_str(), to.c_str()));
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef NORVA_TESTING
  if (auto fault = move_fault(from)) return std::unexpected(*fault);
#endif
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // These codes can mean that the kernel or the file system lacks the flag. EEXIST is not among
  // them, so a taken target goes straight back to the caller.
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return rename_no_replace_fallback(from, to);
  return fail_errno(err);
}

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::copy, from)) return std::unexpected(*fault);
#endif
  // With an error_code the library reports system failures here instead of throwing.
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail_errno(ec.value());
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::remove, path)) return std::unexpected(*fault);
#endif
  return check(::unlink(path.c_str()));
}

Result<void> remove_directory(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::remove, path)) return std::unexpected(*fault);
#endif
  // When lstat fails, rmdir below runs anyway and supplies the error.
  struct stat st;
  // A link to a directory is removed as the link, as RemoveDirectoryW does with a junction.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return check(::unlink(path.c_str()));
  return check(::rmdir(path.c_str()));
}

Result<void> create_directory(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::create, path)) return std::unexpected(*fault);
#endif
  return check(::mkdir(path.c_str(), 0777));
}

Result<void> create_directories(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::create, path)) return std::unexpected(*fault);
#endif
  // The full path is tried first and parents are made only on ENOENT. With only "a" present,
  // "a/b/c" fails, the recursion makes "a/b", and the second mkdir makes "c".
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    std::filesystem::path parent = path.parent_path();
    // Ends the recursion: a bare name like "x" has an empty parent, and the root is its own
    // parent.
    if (parent.empty() || parent == path) return fail_errno(err);
    if (auto made = platform::create_directories(parent); !made) return made;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    // Another process may have created the directory meanwhile; the EEXIST from that is judged
    // below like one from the first attempt.
    err = errno;
  }
  if (err != EEXIST) return fail_errno(err);
  struct stat st;
  // Something is there already: fine when it is (or leads to) a directory.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail_errno(EEXIST);
}

Result<void> flush_directory(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::flush, path)) return std::unexpected(*fault);
#endif
  UniqueHandle dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail_last();
  // Syncing a directory makes its entries durable, such as a new or renamed name; syncing the file
  // alone need not cover them.
  return check(::fsync(dir.get()));
}

Result<void> flush_file_system(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::flush, path)) return std::unexpected(*fault);
#endif
  UniqueHandle dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail_last();
  // Writes out the whole file system that holds the directory, not just this directory.
  return check(::syncfs(dir.get()));
}

Result<FileStatus> symlink_status(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail_last();
  return posix::status_from_stat(st);
}

Result<FileStatus> status(const std::filesystem::path& path) {
  struct stat st;
  // Follows links, so a dangling link fails with ENOENT here while symlink_status still describes
  // it.
  if (::stat(path.c_str(), &st) != 0) return fail_last();
  return posix::status_from_stat(st);
}

Result<std::filesystem::path> current_directory() {
  // With a null buffer glibc allocates one of the needed size, which must go back through free.
  std::unique_ptr<char, decltype(&std::free)> working(::getcwd(nullptr, 0), &std::free);
  if (!working) return fail_last();
  return std::filesystem::path(working.get());
}

Result<void> set_current_directory(const std::filesystem::path& path) {
  // Applies to the whole process: relative paths in every thread resolve against the new
  // directory.
  if (::chdir(path.c_str()) != 0) return fail_last();
  return {};
}

Result<std::filesystem::path> current_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail_last();
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may hold a truncated path. A 300-byte path fills the 256 bytes, and the retry with 512 gets
    // it whole.
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
  // realpath needs the path to exist; it returns an absolute path with the links resolved.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail_last();
  return std::filesystem::path(resolved.get());
}

}  // namespace norva::platform
