// Helpers shared by the platform tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/random.h"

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
