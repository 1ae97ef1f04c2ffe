#include <windows.h>

#include <memory>
#include <string>

#include "platform/fs.h"
#include "platform/win32/file_info.h"
#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;
using win32::fail_code;
using win32::fail_last;

namespace {

struct FindCloser {
  void operator()(HANDLE find) const { ::FindClose(find); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

bool is_dot_or_dot_dot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

DirEntry entry_from(const WIN32_FIND_DATAW& data) {
  // dwReserved0 holds the reparse tag of a reparse point.
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return {std::filesystem::path(data.cFileName),
          win32::status_from(data.dwFileAttributes, data.dwReserved0, size, data.ftLastWriteTime)};
}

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

Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) {
  auto wide = win32::long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  std::wstring pattern = *wide;
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE raw = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (raw == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // Nothing matched: fine for a directory with no entries at all (a drive's root).
    if (err == ERROR_FILE_NOT_FOUND) {
      auto here = platform::status(path);
      if (here && here->kind == FileKind::directory) return entries;
    }
    return fail_code(err);
  }
  FindHandle find(raw);
  for (;;) {
    if (!is_dot_or_dot_dot(data.cFileName)) entries.push_back(entry_from(data));
    if (!::FindNextFileW(find.get(), &data)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return entries;
      return fail_last();
    }
  }
}

Result<void> remove_tree(const std::filesystem::path& path) {
  auto status = platform::symlink_status(path);
  if (!status) return std::unexpected(std::move(status.error()));
  if (status->kind == FileKind::directory) return remove_directory_tree(path);
  return remove_entry(path, *status);
}

}  // namespace norva::platform
