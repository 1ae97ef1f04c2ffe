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
  // Three small queries rather than GetFileInformationByHandle, which also asks for the volume's
  // serial number: that costs about 2 ms a call under Wine, and extraction asks for every file.
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return fail_last();
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return fail_last();
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) return fail_last();
  FILETIME last_write;
  last_write.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart);
  last_write.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(basic.LastWriteTime.QuadPart) >> 32);
  return status_from(tag.FileAttributes, tag.ReparseTag, static_cast<uint64_t>(standard.EndOfFile.QuadPart),
                     last_write);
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
