#include "platform/win32/file_info.h"

#include <algorithm>
#include <utility>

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

namespace {

// The absolute form of a root that the system resolves: the current folder for a relative path,
// the current folder of a drive for "C:name", the current drive for "\name".
Result<std::wstring> system_full_path(const std::wstring& root) {
  std::wstring full(root.size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFullPathNameW(root.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return fail_last();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` is the size it needs
  }
}

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Splits `path` (separators already "\") into its absolute root, without a trailing separator,
// and the rest that follows the root.
Result<std::pair<std::wstring, std::wstring_view>> split_root(std::wstring_view path) {
  if (path.starts_with(L"\\\\")) {  // \\server\share\rest
    size_t server_end = path.find(L'\\', 2);
    size_t share_end = server_end == std::wstring_view::npos ? server_end : path.find(L'\\', server_end + 1);
    if (share_end == std::wstring_view::npos) share_end = path.size();
    return std::pair{std::wstring(path.substr(0, share_end)), path.substr(share_end)};
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':') {
    if (path.size() >= 3 && path[2] == L'\\') return std::pair{std::wstring(path.substr(0, 2)), path.substr(2)};
    auto current = system_full_path(std::wstring(path.substr(0, 2)));  // "C:name": C's current folder
    if (!current) return std::unexpected(std::move(current.error()));
    return std::pair{*current, path.substr(2)};
  }
  auto current = system_full_path(path.starts_with(L'\\') ? L"\\" : L".");
  if (!current) return std::unexpected(std::move(current.error()));
  return std::pair{*current, path};
}

}  // namespace

Result<std::wstring> full_path(const std::filesystem::path& path) {
  std::wstring given = path.native();
  // An empty path names nothing; a NUL would cut the path short at the API.
  if (given.empty()) return fail_code(ERROR_PATH_NOT_FOUND);
  if (given.find(L'\0') != std::wstring::npos) return fail_code(ERROR_INVALID_NAME);
  if (is_prefixed(given)) return given;
  std::ranges::replace(given, L'/', L'\\');
  auto split = split_root(given);
  if (!split) return std::unexpected(std::move(split.error()));
  auto& [root, rest] = *split;
  while (root.ends_with(L'\\')) root.pop_back();
  // "." and ".." are resolved by their text, as GetFullPathNameW does, but every other component is
  // kept as it is written: that call would also drop trailing dots and blanks and make "NUL" or
  // "con.txt" a device, so a listed name would reach a different entry.
  const size_t root_length = root.size();
  std::wstring full = std::move(root);
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = std::min(rest.find(L'\\', at), rest.size());
    std::wstring_view component = rest.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == L".") continue;
    if (component == L"..") {
      size_t cut = full.rfind(L'\\');
      if (cut != std::wstring::npos && cut >= root_length) full.resize(cut);
      continue;
    }
    full += L'\\';
    full += component;
  }
  if (full.size() == 2 && full[1] == L':') full += L'\\';  // the drive's root itself
  return full;
}

Result<std::wstring> long_path(const std::filesystem::path& path) {
  auto full = full_path(path);
  if (!full) return full;
  if (is_prefixed(*full)) return full;
  if (has_prefix(*full, L"\\\\")) return L"\\\\?\\UNC\\" + full->substr(2);  // \\server\share\...
  return L"\\\\?\\" + *full;
}

}  // namespace norva::platform::win32
