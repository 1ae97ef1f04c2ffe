#include "platform/fs.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/handle.h"
#include "platform/win32/file_info.h"
#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;
using win32::fail_code;
using win32::fail_last;
using win32::long_path;

namespace {

// FileRenameInfoEx (Windows 10 1607); mingw-w64 hides it behind a version test that never holds.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

Result<void> check(BOOL ok) {
  if (!ok) return fail_last();
  return {};
}

#ifdef NORVA_TESTING
std::optional<base::Error> move_fault(const std::filesystem::path& from) {
  return faults::injected_fault(faults::FaultPoint::move, from);
}
#endif

// Opens an existing entry only to look at it (or rename it); attribute access ignores share modes.
Result<UniqueHandle> open_entry(const std::wstring& path, DWORD access, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE raw = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail_last();
  return UniqueHandle(raw);
}

// MoveFileExW refuses to replace a file that another process holds open, even with delete
// sharing; the POSIX rename of the file system takes the name over anyway (Windows 10 1607 on).
// False when the system has no such rename.
bool posix_rename(const std::wstring& from, const std::wstring& to) {
  auto source = open_entry(from, DELETE | SYNCHRONIZE, false);
  if (!source) return false;
  size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  return ::SetFileInformationByHandle(source->get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
}

// "\\?\C:\dir" -> "C:\dir", "\\?\UNC\server\share" -> "\\server\share": std::filesystem of GCC 12
// reads the prefixed form as a relative path. The prefix comes back at the API boundary.
std::wstring without_long_prefix(std::wstring path) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\", kUncPrefix = L"\\\\?\\UNC\\";
  std::wstring_view view = path;
  if (view.starts_with(kUncPrefix)) return L"\\\\" + path.substr(kUncPrefix.size());
  bool drive =
      view.size() >= kPrefix.size() + 3 && view[kPrefix.size() + 1] == L':' && view[kPrefix.size() + 2] == L'\\';
  if (view.starts_with(kPrefix) && drive) return path.substr(kPrefix.size());
  return path;
}

// Windows refuses to delete a read-only entry; Linux ignores the mode. The attribute is cleared
// and the deletion tried again; the attribute comes back when it still fails.
template <class Delete>
bool delete_read_only(const std::wstring& path, Delete&& remove) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  if (!::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
  if (remove(path.c_str())) return true;
  DWORD err = ::GetLastError();
  ::SetFileAttributesW(path.c_str(), attributes);
  ::SetLastError(err);
  return false;
}

bool is_directory_link(const std::filesystem::path& path) {
  auto status = platform::symlink_status(path);
  return status && status->kind == FileKind::link;
}

}  // namespace

Result<void> move_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef NORVA_TESTING
  if (auto fault = move_fault(from)) return std::unexpected(*fault);
#endif
  auto wide_from = long_path(from);
  if (!wide_from) return std::unexpected(std::move(wide_from.error()));
  auto wide_to = long_path(to);
  if (!wide_to) return std::unexpected(std::move(wide_to.error()));
  if (::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  auto refused = win32::last_error();
  if (refused.os_error()->code == ERROR_ACCESS_DENIED && posix_rename(*wide_from, *wide_to)) return {};
  return std::unexpected(std::move(refused));
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef NORVA_TESTING
  if (auto fault = move_fault(from)) return std::unexpected(*fault);
#endif
  auto wide_from = long_path(from);
  if (!wide_from) return std::unexpected(std::move(wide_from.error()));
  auto wide_to = long_path(to);
  if (!wide_to) return std::unexpected(std::move(wide_to.error()));
  return check(::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH));
}

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::copy, from)) return std::unexpected(*fault);
#endif
  auto wide_from = long_path(from);
  if (!wide_from) return std::unexpected(std::move(wide_from.error()));
  auto wide_to = long_path(to);
  if (!wide_to) return std::unexpected(std::move(wide_to.error()));
  return check(::CopyFileExW(wide_from->c_str(), wide_to->c_str(), nullptr, nullptr, nullptr, 0));
}

Result<void> remove_file(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::remove, path)) return std::unexpected(*fault);
#endif
  auto wide = long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  if (::DeleteFileW(wide->c_str())) return {};
  auto refused = win32::last_error();
  if (refused.os_error()->code == ERROR_ACCESS_DENIED && delete_read_only(*wide, ::DeleteFileW)) return {};
  // A link to a directory is a directory entry: DeleteFileW refuses it, RemoveDirectoryW takes the
  // link away (never the folder it names).
  if (refused.os_error()->code == ERROR_ACCESS_DENIED && is_directory_link(path) && ::RemoveDirectoryW(wide->c_str()))
    return {};
  return std::unexpected(std::move(refused));
}

Result<void> remove_directory(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::remove, path)) return std::unexpected(*fault);
#endif
  auto wide = long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  if (::RemoveDirectoryW(wide->c_str())) return {};
  auto refused = win32::last_error();
  if (refused.os_error()->code == ERROR_ACCESS_DENIED && delete_read_only(*wide, ::RemoveDirectoryW)) return {};
  return std::unexpected(std::move(refused));
}

Result<void> create_directory(const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::create, path)) return std::unexpected(*fault);
#endif
  auto wide = long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  return check(::CreateDirectoryW(wide->c_str(), nullptr));
}

Result<void> create_directories(const std::filesystem::path& path) {
  auto made = platform::create_directory(path);
  if (made) return {};
  if (made.error().os_kind() == base::OsErrorKind::not_found) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return made;
    if (auto parents = platform::create_directories(parent); !parents) return parents;
    made = platform::create_directory(path);
    if (made) return {};
  }
  if (made.error().os_kind() != base::OsErrorKind::already_exists) return made;
  // Something is there already: fine when it is (or leads to) a directory.
  auto there = platform::status(path);
  if (there && there->kind == FileKind::directory) return {};
  return made;
}

// NTFS journals its directory entries; Windows has no call that flushes a directory.
Result<void> flush_file_system(const std::filesystem::path&) { return win32::fail_code(ERROR_NOT_SUPPORTED); }

Result<void> flush_directory([[maybe_unused]] const std::filesystem::path& path) {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::flush, path)) return std::unexpected(*fault);
#endif
  return {};
}

Result<FileStatus> symlink_status(const std::filesystem::path& path) {
  auto wide = long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return fail_last();
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return win32::status_from(data.dwFileAttributes, 0, size, data.ftLastWriteTime);
  }
  // The reparse tag tells a link from other reparse points; it comes from the entry itself.
  auto entry = open_entry(*wide, FILE_READ_ATTRIBUTES, false);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return win32::status_of_handle(entry->get());
}

Result<FileStatus> status(const std::filesystem::path& path) {
  auto wide = long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  auto target = open_entry(*wide, FILE_READ_ATTRIBUTES, true);
  if (!target) return std::unexpected(std::move(target.error()));
  return win32::status_of_handle(target->get());
}

Result<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail_last();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
  }
}

Result<std::filesystem::path> current_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return fail_last();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(length);  // the size it needs, with its NUL
  }
}

Result<void> set_current_directory(const std::filesystem::path& path) {
  if (!::SetCurrentDirectoryW(path.c_str())) return fail_last();
  return {};
}

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
  auto wide = long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  auto target = open_entry(*wide, FILE_READ_ATTRIBUTES, true);
  if (!target) return std::unexpected(std::move(target.error()));
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(target->get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fail_last();
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(without_long_prefix(std::move(buffer)));
    }
    buffer.resize(length);  // too small: `length` is the size it needs
  }
}

}  // namespace norva::platform
