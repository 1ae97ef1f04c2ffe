// Small trees on disk for the runtime copy tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include "base/token.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher::test {

namespace fs = std::filesystem;

inline fs::path at(const fs::path& base, const std::string& relative) {
  fs::path out = base;
  for (size_t start = 0; start <= relative.size();) {
    size_t cut = relative.find('/', start);
    if (cut == std::string::npos) cut = relative.size();
    if (cut > start) out /= platform::path_from_utf8(relative.substr(start, cut - start));
    start = cut + 1;
  }
  return out;
}

inline void write_file(const fs::path& base, const std::string& relative, const std::string& content) {
  fs::path path = at(base, relative);
  ASSERT_TRUE(platform::create_directories(path.parent_path())) << relative;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << relative;
}

inline void make_dir(const fs::path& base, const std::string& relative) {
  ASSERT_TRUE(platform::create_directories(at(base, relative))) << relative;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry under `root`: folders as "<path>/" with no content, files with their bytes. Links
// show as "<path>@".
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = platform::path_to_utf8(it->path().lexically_relative(root));
    for (char& c : rel)
      if (c == '\\') c = '/';
    if (it->is_symlink())
      out[rel + "@"] = "";
    else if (it->is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = read_file(it->path());
  }
  EXPECT_FALSE(ec) << ec.message();
  return out;
}

// A link to a folder: a symbolic link, or on Windows a junction where symbolic links need a
// privilege. False when the system makes neither.
inline bool make_dir_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  if (!ec) return true;
#ifdef _WIN32
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE dir = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  std::wstring print = fs::absolute(target).wstring();
  const size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::string buffer(8 + 8 + path_bytes, '\0');
  auto* header = reinterpret_cast<unsigned char*>(buffer.data());
  auto put16 = [&](size_t offset, size_t value) {
    header[offset] = static_cast<unsigned char>(value & 0xff);
    header[offset + 1] = static_cast<unsigned char>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(header, &tag, 4);
  put16(4, 8 + path_bytes);                              // ReparseDataLength
  put16(8, 0);                                           // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, print.size() * sizeof(wchar_t));             // PrintNameLength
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

inline bool make_file_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

// A fresh folder under the temporary folder, removed afterwards.
class TempTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / platform::path_from_utf8(base::new_prefixed_id("norva-runtime"));
    ASSERT_TRUE(platform::create_directories(root_));
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  fs::path root_;
};

}  // namespace norva::launcher::test
