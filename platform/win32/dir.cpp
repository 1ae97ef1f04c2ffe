#include <windows.h>

#include <string>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/win32/file_info.h"
#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;

namespace {

// Removes a file or a link as itself; `status` is the entry's own, links not followed.
Result<void> remove_entry(const std::filesystem::path& path, const FileStatus& status) {
  if (status.kind == FileKind::link) {
    // A link to a directory goes with RemoveDirectoryW, a link to a file with DeleteFileW.
    auto wide = win32::long_path(path);
    if (!wide) return std::unexpected(std::move(wide.error()));
    if (::RemoveDirectoryW(wide->c_str())) return {};
  }
  return platform::remove_file(path);
}

Result<void> remove_directory_tree(const std::filesystem::path& path) {
  auto entries = platform::list_directory(path);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const DirEntry& entry : *entries) {
    std::filesystem::path child = path / entry.name;
    // Only real directories are entered; a link or junction is removed as itself.
    auto removed =
        entry.status.kind == FileKind::directory ? remove_directory_tree(child) : remove_entry(child, entry.status);
    if (!removed) return removed;
  }
  return platform::remove_directory(path);
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::remove, path)) return std::unexpected(*fault);
#endif
  auto status = platform::symlink_status(path);
  if (!status) return std::unexpected(std::move(status.error()));
  if (status->kind == FileKind::directory) return remove_directory_tree(path);
  return remove_entry(path, *status);
}

}  // namespace norva::platform
