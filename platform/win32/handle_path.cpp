/*
 * Turns an open handle into the full path of what it refers to. The buffer grows until the
 * system's answer fits, then the long-path prefix is taken off where a plain form exists.
 */
#include "platform/handle_path.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win32/os_error.h"

namespace norva::platform {

namespace {

// "\\?\C:\dir" -> "C:\dir", "\\?\UNC\server\share" -> "\\server\share", as final_path does.
std::wstring without_long_prefix(std::wstring path) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\", kUncPrefix = L"\\\\?\\UNC\\";
  std::wstring_view view = path;
  if (view.starts_with(kUncPrefix)) return L"\\\\" + path.substr(kUncPrefix.size());
  // In "\\?\C:\dir" index 5 is ':' and index 6 is '\'. A volume GUID path fails this test and
  // keeps its prefix.
  bool drive =
      view.size() >= kPrefix.size() + 3 && view[kPrefix.size() + 1] == L':' && view[kPrefix.size() + 2] == L'\\';
  if (view.starts_with(kPrefix) && drive) return path.substr(kPrefix.size());
  return path;
}

}  // namespace

base::Result<std::filesystem::path> final_path_of_handle(NativeHandle handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return win32::fail_last();
    // Strictly less, because success leaves the NUL out of the count and a short buffer includes
    // it: a 300-character path gives 301, then 300.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(without_long_prefix(std::move(buffer)));
    }
    buffer.resize(length);  // too small: `length` is the size it needs
  }
}

}  // namespace norva::platform
