#include "platform/win32/file_info.h"

#include "platform/win32/os_error.h"

namespace norva::platform::win32 {

using base::Result;

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;

bool has_prefix(std::wstring_view path, std::wstring_view prefix) { return path.substr(0, prefix.size()) == prefix; }

bool is_prefixed(std::wstring_view path) {
  return has_prefix(path, L"\\\\?\\") || has_prefix(path, L"\\\\.\\") || has_prefix(path, L"\\??\\");
}

}  // namespace

int64_t unix_100ns(FILETIME time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks) - kUnixEpochAsFiletime;
}

FileStatus status_from(DWORD attributes, DWORD reparse_tag, uint64_t size, FILETIME last_write) {
  FileStatus status;
  status.is_reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (status.is_reparse_point && IsReparseTagNameSurrogate(reparse_tag)) {
    status.kind = FileKind::link;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = FileKind::directory;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    status.kind = FileKind::other;
  } else {
    status.kind = FileKind::file;
  }
  status.size = status.kind == FileKind::file ? size : 0;
  status.last_write_unix_100ns = unix_100ns(last_write);
  return status;
}

Result<FileStatus> status_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return fail_last();
  DWORD tag = 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag_info;
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info)) return fail_last();
    tag = tag_info.ReparseTag;
  }
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return status_from(info.dwFileAttributes, tag, size, info.ftLastWriteTime);
}

Result<std::wstring> full_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  // An empty path names nothing; a NUL would cut the path short at the API.
  if (given.empty()) return fail_code(ERROR_PATH_NOT_FOUND);
  if (given.find(L'\0') != std::wstring::npos) return fail_code(ERROR_INVALID_NAME);
  if (is_prefixed(given)) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return fail_last();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` is the size it needs
  }
}

Result<std::wstring> long_path(const std::filesystem::path& path) {
  auto full = full_path(path);
  if (!full) return full;
  if (is_prefixed(*full)) return full;
  if (has_prefix(*full, L"\\\\")) return L"\\\\?\\UNC\\" + full->substr(2);  // \\server\share\...
  return L"\\\\?\\" + *full;
}

}  // namespace norva::platform::win32
