// Helpers shared by the platform tests and the tests above them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/random.h"
#include "testing/test_paths.h"

namespace norva::platform::test {

inline std::string random_hex(size_t bytes) {
  std::string out;
  std::array<std::byte, 32> buffer{};
  fill_random(std::span(buffer).first(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(buffer[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A fresh folder under the system's temporary folder, removed with all its content afterwards.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    path_ = std::filesystem::temp_directory_path(ec) / ("norva-platform-" + random_hex(8));
    EXPECT_TRUE(platform::create_directories(path_).has_value());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { (void)platform::remove_tree(path_); }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / path_from_utf8(name); }

 private:
  std::filesystem::path path_;
};

inline std::filesystem::path test_child_path() { return path_from_utf8(NORVA_PLATFORM_TEST_CHILD); }

// A symbolic link to a directory, or nothing where the system refuses to make one (Wine, Windows
// without the privilege): tests that need one skip then.
inline bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return !ec;
}

inline bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

// A second name for an existing file (CreateHardLinkW on Windows); false where the system refuses.
inline bool make_hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_hard_link(target, link, ec);
  return !ec;
}

// A link to a folder: a symbolic link, or on Windows a junction where symbolic links need a
// privilege. False when the system makes neither.
inline bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  if (!ec) return true;
#ifdef _WIN32
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE dir = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::string buffer(8 + 8 + path_bytes, '\0');
  auto* header = reinterpret_cast<unsigned char*>(buffer.data());
  auto put16 = [&](size_t offset, size_t value) {
    header[offset] = static_cast<unsigned char>(value & 0xff);
    header[offset + 1] = static_cast<unsigned char>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(header, &tag, 4);
  put16(4, 8 + path_bytes);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(header + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(header + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  BOOL made = ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                0, &returned, nullptr);
  ::CloseHandle(dir);
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made != 0;
#else
  return false;
#endif
}

#ifdef _WIN32
inline bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

// Wine adds its own entries to every process's environment, even to an exact one.
inline bool added_by_wine(std::string_view entry) {
#ifdef _WIN32
  return running_under_wine() && (entry.starts_with("WINE") || entry.starts_with("SystemRoot=") ||
                                  entry.starts_with("SystemDrive="));
#else
  (void)entry;
  return false;
#endif
}

}  // namespace norva::platform::test
