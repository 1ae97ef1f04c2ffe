// Windows file information -> FileStatus, and paths as the wide API takes them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "platform/file_status.h"

namespace norva::platform::win32 {

// FILETIME (100 ns since 1601) -> 100 ns since 1970.
int64_t unix_100ns(FILETIME time);

// `reparse_tag` counts only when the attributes say reparse point.
FileStatus status_from(DWORD attributes, DWORD reparse_tag, uint64_t size, FILETIME last_write);

// The status of an open handle (GetFileInformationByHandleEx: attributes with the reparse tag, times, size).
base::Result<FileStatus> status_of_handle(HANDLE handle);

// The path as the wide calls take it: made absolute the way Win32 does it (GetFullPathNameW, which
// also turns "/" into "\" and resolves "." and "..") and given the "\\?\" prefix, so the MAX_PATH
// limit does not apply. Devices ("\\.\...") and paths already in that form stay as they are.
base::Result<std::wstring> long_path(const std::filesystem::path& path);

// The absolute form without the prefix, for the few calls that do not take it (a child's working
// folder).
base::Result<std::wstring> full_path(const std::filesystem::path& path);

}  // namespace norva::platform::win32
