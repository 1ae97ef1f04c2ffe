/*
 * Checks the path splitter, the safety verdicts and the two text helpers against fixed
 * expectations. One shared table drives both the direct test of the splitter and, on hosts other
 * than Windows, a run of python3 over the same rows, so a row must satisfy both the C++ code and
 * PureWindowsPath. The remaining tests use their own short lists for names that are refused or
 * allowed whatever the split looks like.
 */
#include "base/files/safe_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace norva::base {
namespace {

// One row of the table. The first four fields are compared with python as well; safe is this
// library's own verdict and is checked only in C++.
struct SplitCase {
  const char* text;
  const char* drive;  // as python's PureWindowsPath names it (backslashes)
  const char* root;
  std::vector<std::string> parts;
  bool safe;
};

// Expectations agree with python3's PureWindowsPath (checked below on hosts
// that have python3) for drive, root and parts.
const std::vector<SplitCase> kSplitCases = {
    {"a", "", "", {"a"}, true},
    {"versions/abc", "", "", {"versions", "abc"}, true},
    {"versions\\abc", "", "", {"versions", "abc"}, true},
    {"a//b", "", "", {"a", "b"}, true},
    {"a/./b", "", "", {"a", "b"}, true},
    {"a/", "", "", {"a"}, true},
    {"a/.", "", "", {"a"}, true},
    {".a", "", "", {".a"}, true},
    {"a\\b\\c.txt", "", "", {"a", "b", "c.txt"}, true},
    {"..", "", "", {".."}, false},
    {"../a", "", "", {"..", "a"}, false},
    {"a/../b", "", "", {"a", "..", "b"}, false},
    {"a/..", "", "", {"a", ".."}, false},
    {"/a", "", "\\", {"a"}, false},
    {"\\a", "", "\\", {"a"}, false},
    {"C:a", "C:", "", {"a"}, false},
    {"c:foo", "c:", "", {"foo"}, false},
    {"C:\\a", "C:", "\\", {"a"}, false},
    {"\\\\server\\share\\a", "\\\\server\\share", "\\", {"a"}, false},
    {"//server/share/x", "\\\\server\\share", "\\", {"x"}, false},
    {"\\\\?\\C:\\a", "\\\\?\\C:", "\\", {"a"}, false},
    {"\\\\.\\COM1\\x", "\\\\.\\COM1", "\\", {"x"}, false},
    {"\\\\?\\UNC\\srv\\sh\\f", "\\\\?\\UNC\\srv\\sh", "\\", {"f"}, false},
    // Plain names by the path rules, refused because Windows would not store
    // them under that name.
    {"...", "", "", {"..."}, false},
    {"ab:c", "", "", {"ab:c"}, false},
    {"nul.txt", "", "", {"nul.txt"}, false},
};

// Lets a prefix that keeps the forward slashes of its input compare equal to python's spelling, as
// in the row "//server/share/x", whose drive is written with backslashes.
std::string backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

TEST(SafePath, SplitAndVerdictTable) {
  for (const auto& c : kSplitCases) {
    WindowsPathComponents got = split_windows_path(c.text);
    EXPECT_EQ(backslashed(got.prefix), c.drive) << c.text;
    // The root column holds either nothing or one backslash, so it reduces to the has_root flag.
    EXPECT_EQ(got.has_root, std::string(c.root) == "\\") << c.text;
    EXPECT_EQ(got.parts, c.parts) << c.text;
    EXPECT_EQ(is_safe_relative_path(c.text), c.safe) << c.text;
  }
}

TEST(SafePath, LeadingCurrentDirectoryAndEmptyAreUnsafe) {
  // These texts yield no part that names a file, or start with ".", so most cannot be told from
  // harmless ones by their parts alone: "./a" has the same parts as "a".
  for (const char* text : {"", ".", "./a", ".\\a", "/", "\\\\", "C:"})
    EXPECT_FALSE(is_safe_relative_path(text)) << text;
}

TEST(SafePath, WindowsRedirectingNamesAreRefused) {
  // Covers streams, device names with and without extensions, trailing dots and blanks in any
  // component, and reserved or control characters. "con .x" shows that a blank before the
  // extension does not hide the device name.
  const char* refused[] = {"a:b",     "a/file.txt:stream", "con",  "CON",    "con.txt", "Aux.tar.gz", "a/nul",
                           "COM1",    "com9.log",          "LPT1", "lpt9",   "a.",      "a ",         "dir./x",
                           "x/dir /y", "a<b",              "a>b",  "a\"b",   "a|b",     "a?b",        "a*b",
                           "a\x01",   "a\tb",              "nul ", "con .x"};
  for (const char* text : refused) EXPECT_FALSE(is_safe_relative_path(text)) << text;
  // The rest of the reserved set, bare and with an extension, in any case.
  const char* devices[] = {"COM0",   "lpt0",    "COM\xC2\xB9", "com\xC2\xB2.txt", "LPT\xC2\xB3", "Lpt\xC2\xB9.a.b",
                           "CONIN$", "conout$", "Conin$.log",  "CONOUT$ .x"};
  for (const char* name : devices) {
    EXPECT_FALSE(is_safe_file_name(name)) << name;
    EXPECT_FALSE(is_safe_relative_path(std::string("versions/") + name)) << name;
  }
  // Near misses that must stay usable: two digits ("com10", "lpt00"), no digit ("LPT"), text after
  // the device name ("nul_", "conin$x"), and superscripts beyond the reserved three, such as the
  // UTF-8 bytes of a superscript four after "COM".
  const char* allowed[] = {
      "com10",           "LPT",     "console", "nul_",        "a b",          "café/ñ.txt",
      "x.y.z",           "CONIN",   "conout",  "COM\xC2\xB4", "com\xC2\xB9x", "LPT\xC2\xB9\xC2\xB9",
      "COM\xE2\x81\xB4", "conin$x", "lpt00"};
  for (const char* text : allowed) EXPECT_TRUE(is_safe_relative_path(text)) << text;
}

TEST(SafePath, JoinRelativeSplitsAtBothSeparators) {
  std::filesystem::path dir("root");
  EXPECT_EQ(join_relative(dir, "versions\\abc/bin\\q.exe"), dir / "versions" / "abc" / "bin" / "q.exe");
  // std::filesystem::path treats "root/a/b/" and "root/a/b" as different, so this also proves that
  // the trailing separator adds no empty last component.
  EXPECT_EQ(join_relative(dir, "a/./b/"), dir / "a" / "b");
}

TEST(SafePath, ForwardSlashes) {
  EXPECT_EQ(to_forward_slashes("versions\\abc"), "versions/abc");
  EXPECT_EQ(to_forward_slashes("a/b"), "a/b");
  EXPECT_EQ(to_forward_slashes(""), "");
}

#ifndef _WIN32
// The table above is python's answer; re-ask python where it is installed so
// a wrong row cannot hide.
TEST(SafePath, TableAgreesWithPythonPureWindowsPath) {
  // Prints one line per case: drive, root and parts joined by "|". When a path has an anchor,
  // python puts it first in parts, so it is skipped there. The final split piece is dropped
  // because every case ends with a NUL.
  std::string script =
      "import sys\nfrom pathlib import PureWindowsPath as P\n"
      "for line in sys.stdin.read().split('\\0')[:-1]:\n"
      "  p=P(line); parts=list(p.parts)[1 if p.anchor else 0:]\n"
      "  print('|'.join([p.drive,p.root]+parts))\n";
  std::string input;
  // NUL separates the cases because a C string in the table cannot contain one.
  for (const auto& c : kSplitCases) input += std::string(c.text) + '\0';
  // mkstemp writes the chosen name into this array, so it must be writable, and the script's name
  // is derived from it afterwards.
  char in_path[] = "/tmp/norva-pyXXXXXX";
  int fd = mkstemp(in_path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  std::string py_path = std::string(in_path) + ".py";
  FILE* py = fopen(py_path.c_str(), "w");
  ASSERT_TRUE(py);
  fputs(script.c_str(), py);
  // Closing flushes the buffered script to disk before python opens it.
  fclose(py);
  FILE* pipe = popen(("python3 " + py_path + " < " + in_path).c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  // Both files go before the status is asserted, since a failed ASSERT returns from the test at
  // once.
  unlink(in_path);
  unlink(py_path.c_str());
  ASSERT_EQ(status, 0) << "python3 failed";
  size_t pos = 0;
  for (const auto& c : kSplitCases) {
    size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    // Rebuilds python's line for the row: "C:\a" gives "C:|\|a", and "a//b", with neither drive
    // nor root, gives "||a|b".
    std::string expected = std::string(c.drive) + "|" + c.root;
    for (const auto& p : c.parts) expected += "|" + p;
    EXPECT_EQ(out.substr(pos, end - pos), expected) << c.text;
    pos = end + 1;
  }
}
#endif

}  // namespace
}  // namespace norva::base
