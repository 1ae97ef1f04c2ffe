// Small trees on disk for the runtime copy tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/crypto/token.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/test_support.h"

namespace norva::launcher::test {

namespace fs = std::filesystem;

using platform::test::make_file_link;
using platform::test::make_folder_link;

// Splits on "/" and appends piece by piece. Empty pieces are skipped, so "a//b" gives a/b and an
// empty string gives `base` itself. A backslash does not split.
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

// Creates the parent folders and replaces an existing file. An ASSERT here leaves only this
// helper, so the calling test runs on, marked as failed.
inline void write_file(const fs::path& base, const std::string& relative, const std::string& content) {
  fs::path path = at(base, relative);
  ASSERT_TRUE(platform::create_directories(path.parent_path())) << relative;
  // Binary mode keeps "\n" as one byte on Windows too, so sizes and contents match everywhere.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << relative;
}

inline void make_dir(const fs::path& base, const std::string& relative) {
  ASSERT_TRUE(platform::create_directories(at(base, relative))) << relative;
}

// A missing file reads as an empty string, the same as an empty one.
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
  // The walk does not enter folder symlinks. An error ends it, and the check after the loop fails
  // the test.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = platform::path_to_utf8(it->path().lexically_relative(root));
    // Makes the keys the same on Windows as elsewhere.
    for (char& c : rel)
      if (c == '\\') c = '/';
    // Links have to be tested first, because is_directory follows them to their target.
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

// A fresh folder under the temporary folder, removed afterwards.
class TempTree : public testing::Test {
 protected:
  // Uses a new id for each test, so that runs side by side do not share a folder. Subclasses call
  // this before they use `root_`.
  void SetUp() override {
    root_ = fs::temp_directory_path() / platform::path_from_utf8(base::new_prefixed_id("norva-runtime"));
    ASSERT_TRUE(platform::create_directories(root_));
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  fs::path root_;
};

}  // namespace norva::launcher::test
