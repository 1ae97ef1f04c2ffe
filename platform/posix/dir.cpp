/*
 * Deletes a path together with everything below it, addressing entries by name relative to open
 * directory descriptors. remove_tree unlinks a non-directory at once; a directory it opens, has
 * remove_contents empty recursively, and then removes. The first failure ends the work and is
 * returned, and whatever was removed before it stays removed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/posix/os_error.h"
#include "platform/posix/stat.h"

namespace norva::platform {

using base::Result;
using posix::fail_errno;
using posix::fail_last;

namespace {

// closedir also closes the descriptor that fdopendir took over, so a DirStream owns both.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// Opens a directory for listing without following a link at its last component.
Result<DirStream> open_dir_at(int parent_fd, const char* name) {
  // If the name became a link after the caller's stat, this open fails and the walk stops instead
  // of entering the link's target.
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_last();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // A failed fdopendir leaves the descriptor with us, and close may overwrite errno, so the
    // cause is saved first.
    int err = errno;
    ::close(fd);
    return fail_errno(err);
  }
  return DirStream(dir);
}

bool is_dot_or_dot_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Calls `visit(name)` for every entry but "." and ".."; a non-empty result of `visit` ends the walk.
template <class Visit>
Result<void> for_each_entry(DIR* dir, Visit&& visit) {
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and
    // `visit` may have left a stale value in it.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail_last();
      return {};
    }
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    if (auto result = visit(entry->d_name); !result) return result;
  }
}

Result<std::vector<std::string>> entry_names(DIR* dir) {
  std::vector<std::string> names;
  auto walked = for_each_entry(dir, [&](const char* name) -> Result<void> {
    // Copied, because the next readdir may overwrite the entry.
    names.emplace_back(name);
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return names;
}

// Removes everything inside the open directory, depth first, never leaving it through a link.
// The names are read before anything is removed, so removal cannot disturb the listing.
Result<void> remove_contents(DIR* dir) {
  // Borrowed from the stream, which closes it; it must not be closed here.
  int dir_fd = ::dirfd(dir);
  auto names = entry_names(dir);
  if (!names) return std::unexpected(std::move(names.error()));
  for (const std::string& name : *names) {
    struct stat st;
    // A link to a directory is seen as a link, so it is unlinked below and its target is not
    // entered.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_last();
    if (S_ISDIR(st.st_mode)) {
      // The child stream closes at the end of this block, before its directory is removed; one
      // stream stays open per level of nesting.
      auto child = open_dir_at(dir_fd, name.c_str());
      if (!child) return std::unexpected(std::move(child.error()));
      if (auto emptied = remove_contents(child->get()); !emptied) return emptied;
    }
    if (::unlinkat(dir_fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return fail_last();
  }
  return {};
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::remove, path)) return std::unexpected(*fault);
#endif
  struct stat st;
  // A link given as the path is itself removed, not its target. A path that does not exist is an
  // error, not a success.
  if (::lstat(path.c_str(), &st) != 0) return fail_last();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail_last();
    return {};
  }
  auto dir = open_dir_at(AT_FDCWD, path.c_str());
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto emptied = remove_contents(dir->get()); !emptied) return emptied;
  dir->reset();
  if (::rmdir(path.c_str()) != 0) return fail_last();
  return {};
}

}  // namespace norva::platform
