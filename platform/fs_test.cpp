/*
 * Runs the file system layer against real files inside a TempDir: moves, copies, creation,
 * removal, status, listings and path resolution. The tests build a small tree, run an operation,
 * then check its result and, where it matters, what is left on disk, read back through read_file
 * and present. Refusals are mostly compared by OsErrorKind, so one expectation serves Windows and
 * POSIX. Where links cannot be created, a test skips the rest of its checks from that point.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/directory_reader.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

using base::OsErrorKind;
using test::TempDir;

// A failed ASSERT here returns from this helper only; the calling test records the failure and
// runs on. The handle closes at the end of the scope, so later moves and removals do not meet a
// file still open for writing.
void write_file(const std::filesystem::path& path, std::string_view content) {
  auto file = File::open(path, {.access = FileAccess::write, .creation = Creation::create_always});
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  ASSERT_TRUE(file->write_all(content).has_value());
}

// Failures come back as text in angle brackets, so a comparison in a test fails and prints the
// reason. Content past 1 << 20 = 1,048,576 bytes would be cut off without notice.
std::string read_file(const std::filesystem::path& path) {
  auto file = File::open(path, {});
  if (!file) return "<" + file.error().to_string() + ">";
  return file->read_up_to(1 << 20).value_or("<read error>");
}

// Links are not followed, so a link whose target is gone still counts as present. Every error
// gives false, not just not_found.
bool present(const std::filesystem::path& path) { return platform::symlink_status(path).has_value(); }

TEST(FsTest, RenameNoReplaceRefusesAndKeepsBoth) {
  TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  auto refused = rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_kind(), OsErrorKind::already_exists);
  EXPECT_EQ(read_file(dir / "a"), "A");
  EXPECT_EQ(read_file(dir / "b"), "B");

  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "c").has_value());
  EXPECT_FALSE(present(dir / "a"));
  EXPECT_EQ(read_file(dir / "c"), "A");
}

TEST(FsTest, RenameNoReplaceRefusesOverAnEmptyDirectory) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directory(dir / "from").has_value());
  ASSERT_TRUE(platform::create_directory(dir / "to").has_value());
  // POSIX rename() silently replaces an empty directory, so an implementation built on it alone
  // would pass the file case above and fail here.
  auto refused = rename_no_replace(dir / "from", dir / "to");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_kind(), OsErrorKind::already_exists);
  EXPECT_TRUE(present(dir / "from"));
}

TEST(FsTest, MoveReplaceReplacesAndCopyCopies) {
  TempDir dir;
  write_file(dir / "new", "new content");
  write_file(dir / "target", "old");
  ASSERT_TRUE(move_replace(dir / "new", dir / "target").has_value());
  EXPECT_FALSE(present(dir / "new"));
  EXPECT_EQ(read_file(dir / "target"), "new content");

  // The old backup is 37 bytes and the new content 11, so a copy that overwrote without truncating
  // would leave 26 stale bytes at the end and fail the comparison.
  write_file(dir / "backup", "stale and longer than the new content");
  ASSERT_TRUE(platform::copy_file(dir / "target", dir / "backup").has_value());
  EXPECT_EQ(read_file(dir / "backup"), "new content");
  EXPECT_EQ(read_file(dir / "target"), "new content");

  EXPECT_EQ(move_replace(dir / "missing", dir / "target").error().os_kind(), OsErrorKind::not_found);
}

TEST(FsTest, CreateDirectoryTellsAlreadyExistsApart) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directory(dir / "one").has_value());
  EXPECT_EQ(platform::create_directory(dir / "one").error().os_kind(), OsErrorKind::already_exists);
  // Only the last component is created: with "no" absent the error is not_found, which a caller
  // can tell from the already_exists of the line before.
  EXPECT_EQ(platform::create_directory(dir / "no" / "parent").error().os_kind(), OsErrorKind::not_found);

  ASSERT_TRUE(platform::create_directories(dir / "a" / "b" / "c").has_value());
  EXPECT_TRUE(platform::symlink_status(dir / "a" / "b" / "c")->is_plain_directory());
  EXPECT_TRUE(platform::create_directories(dir / "a" / "b").has_value());  // existing is fine
  write_file(dir / "file", "x");
  // An existing directory is accepted, but an existing file is not, whether it is the last
  // component or stands in the way of one below it.
  EXPECT_FALSE(platform::create_directories(dir / "file").has_value());
  EXPECT_FALSE(platform::create_directories(dir / "file" / "below").has_value());
  EXPECT_TRUE(flush_directory(dir / "a").has_value());
}

TEST(FsTest, RemoveFileAndDirectory) {
  TempDir dir;
  write_file(dir / "f", "x");
  ASSERT_TRUE(platform::create_directory(dir / "d").has_value());
  write_file(dir / "d" / "inner", "x");
  EXPECT_FALSE(platform::remove_directory(dir / "d").has_value());  // not empty
  ASSERT_TRUE(platform::remove_file(dir / "d" / "inner").has_value());
  EXPECT_TRUE(platform::remove_directory(dir / "d").has_value());
  EXPECT_TRUE(platform::remove_file(dir / "f").has_value());
  EXPECT_EQ(platform::remove_file(dir / "f").error().os_kind(), OsErrorKind::not_found);
}

TEST(FsTest, SymlinkStatusNeverFollows) {
  TempDir dir;
  write_file(dir / "file", "12345");
  ASSERT_TRUE(platform::create_directory(dir / "dir").has_value());
  auto file = platform::symlink_status(dir / "file");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->kind, FileKind::file);
  EXPECT_EQ(file->size, 5u);
  EXPECT_FALSE(file->is_reparse_point);
  EXPECT_EQ(platform::symlink_status(dir / "dir")->kind, FileKind::directory);
  EXPECT_EQ(platform::symlink_status(dir / "none").error().os_kind(), OsErrorKind::not_found);

  // Everything up to here needs no link, so it has been checked even on a system where this skips.
  if (!test::make_directory_link(dir / "dir", dir / "link")) GTEST_SKIP() << "symbolic links unavailable";
  auto link = platform::symlink_status(dir / "link");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->kind, FileKind::link);
  EXPECT_TRUE(link->is_reparse_point);
  EXPECT_FALSE(link->is_plain_directory());
  // status follows the link to the folder it names.
  EXPECT_TRUE(platform::status(dir / "link")->is_plain_directory());
  EXPECT_EQ(platform::status(dir / "file")->size, 5u);
}

TEST(FsTest, ListingReportsLinksAsLinks) {
  TempDir dir;
  write_file(dir / "file", "abc");
  ASSERT_TRUE(platform::create_directory(dir / "dir").has_value());
  const bool links =
      test::make_directory_link(dir / "dir", dir / "dir-link") && test::make_file_link(dir / "file", dir / "file-link");

  auto entries = platform::list_directory(dir.path());
  ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
  std::map<std::string, FileStatus> by_name;
  // Listing order is up to the file system, hence the map by name. Looking up a name that was not
  // listed yields a default FileStatus of kind other and size 0, so the checks below fail instead
  // of crashing.
  for (const auto& entry : *entries) by_name[path_to_utf8(entry.name)] = entry.status;
  EXPECT_EQ(by_name.size(), links ? 4u : 2u);
  EXPECT_EQ(by_name["file"].kind, FileKind::file);
  EXPECT_EQ(by_name["file"].size, 3u);
  EXPECT_EQ(by_name["dir"].kind, FileKind::directory);
  if (!links) GTEST_SKIP() << "symbolic links unavailable";
  for (const char* name : {"dir-link", "file-link"}) {
    EXPECT_EQ(by_name[name].kind, FileKind::link) << name;
    EXPECT_TRUE(by_name[name].is_reparse_point) << name;
  }
  EXPECT_EQ(platform::list_directory(dir / "missing").error().os_kind(), OsErrorKind::not_found);
}

// Sorted, so that results can be compared whole. A listing that fails gives an empty vector, the
// same as an empty directory.
std::vector<std::string> listed_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const DirEntry& entry : platform::list_directory(dir).value_or(std::vector<DirEntry>{}))
    names.push_back(path_to_utf8(entry.name));
  std::ranges::sort(names);
  return names;
}

TEST(FsTest, ListingLeavesOutOnlyTheEntryThatCannotBeExamined) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) write_file(dir / name, "x");
  // The hook is process-wide and is asked about each entry by its bare name, not its full path.
  // Being declared after dir, it is destroyed first, so it no longer acts when dir is cleaned up.
  // Both returns spell out the optional type because the lambda's return type is deduced and must
  // agree.
  faults::ScopedFaultHook hook([](faults::FaultPoint point, const std::filesystem::path& name) {
    if (point == faults::FaultPoint::entry && name == "b")
      return std::optional<base::OsError>(base::OsError{5, OsErrorKind::access_denied, "Access denied"});
    return std::optional<base::OsError>();
  });
  EXPECT_EQ(listed_names(dir.path()), (std::vector<std::string>{"a", "c"}));
}

TEST(FsTest, DirectoryReaderGivesNamesAndKindsThenStatusOnDemand) {
  TempDir dir;
  write_file(dir / "file", "abc");
  ASSERT_TRUE(platform::create_directory(dir / "dir").has_value());
  auto reader = DirectoryReader::open(dir.path());
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  std::map<std::string, FileStatus> seen;
  for (;;) {
    // Two layers: the Result says whether reading worked, the optional inside it whether an entry
    // is left. An empty optional is the normal end, so only a failed Result stops the test.
    auto entry = reader->next();
    ASSERT_TRUE(entry.has_value());
    if (!*entry) break;
    auto status = reader->status(**entry);
    ASSERT_TRUE(status.has_value());
    // The listing may not know the kind, as with file systems that leave d_type unset. Where it
    // does report one, it must agree with the full status.
    if ((*entry)->kind) {
      EXPECT_EQ(*(*entry)->kind, status->kind);
    }
    seen[path_to_utf8((*entry)->name)] = *status;
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["file"].kind, FileKind::file);
  EXPECT_EQ(seen["file"].size, 3u);
  EXPECT_EQ(seen["dir"].kind, FileKind::directory);
  EXPECT_EQ(DirectoryReader::open(dir / "missing").error().os_kind(), OsErrorKind::not_found);
}

// A prefix leaves every other name out of the listing, also when none is left at all.
TEST(FsTest, DirectoryReaderWithAPrefixListsOnlyNamesBeginningSo) {
  TempDir dir;
  // "a-evt_c" holds the prefix in the middle, which tells a match at the beginning from a match
  // anywhere.
  for (const char* name : {"evt_a", "evt_b", "a-evt_c", "other"}) write_file(dir / name, "x");
  auto names_with = [&](std::string_view prefix) {
    std::vector<std::string> names;
    auto reader = DirectoryReader::open(dir.path(), prefix);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile in a
    // lambda that returns a vector.
    EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
    // The condition does not change inside the loop; it only keeps a failed open from being read.
    // The break on an error or at the end is what stops it.
    while (reader) {
      auto entry = reader->next();
      if (!entry.has_value() || !*entry) break;
      names.push_back(path_to_utf8((*entry)->name));
    }
    std::ranges::sort(names);
    return names;
  };
  EXPECT_EQ(names_with("evt_"), (std::vector<std::string>{"evt_a", "evt_b"}));
  // FindFirstFileExW reports a pattern without matches as an error, yet here open must succeed and
  // the list be empty.
  EXPECT_EQ(names_with("panic"), std::vector<std::string>{});
}

// Names from a listing or a package are used exactly as they are: Win32 path normalisation
// would drop trailing dots and blanks (so "abc." named the sibling "abc") and turn "NUL" or
// "con.txt" into devices.
TEST(FsTest, ExactNamesNameTheirOwnEntry) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directory(dir / "abc").has_value());
  // The witness for each round below: if removing "abc. ." were normalised to "abc", this file
  // would go with it.
  write_file(dir / "abc" / "precious", "kept");
  for (const char* name : {"abc.", "abc ", "abc. .", "NUL", "con.txt", "COM1"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(platform::create_directory(dir / name).has_value());
    write_file(dir / name / "inside", "x");
    auto status = platform::symlink_status(dir / name);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, FileKind::directory);
    ASSERT_TRUE(platform::remove_tree(dir / name).has_value());
    EXPECT_FALSE(present(dir / name));
    EXPECT_EQ(read_file(dir / "abc" / "precious"), "kept");
  }
  write_file(dir / "file.", "dot");
  EXPECT_EQ(read_file(dir / "file."), "dot");
  // The names come back with their trailing dot, and nothing from the loop is left behind.
  EXPECT_EQ(listed_names(dir.path()), (std::vector<std::string>{"abc", "file."}));
}

// Windows refuses to delete a read-only file; Linux ignores the mode. Either way the whole tree goes.
TEST(FsTest, RemoveTreeTakesReadOnlyFiles) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "tree" / "sub").has_value());
  for (const char* name : {"a", "sub/b", "z"}) write_file(dir / "tree" / name, "x");
  std::error_code ec;
  // One read-only file lies in a subfolder and one is meant for the top level, with "z" left
  // writable, so removal meets both depths in one run.
  std::filesystem::permissions(dir / "tree" / "sub/b", std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::permissions(dir / "tree" / "a", std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace, ec);
  ASSERT_TRUE(platform::remove_tree(dir / "tree").has_value());
  EXPECT_FALSE(present(dir / "tree"));
}

TEST(FsTest, RemoveTreeNeverFollowsLinks) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "outside" / "keep").has_value());
  write_file(dir / "outside" / "keep" / "precious", "still here");
  ASSERT_TRUE(platform::create_directories(dir / "tree" / "sub" / "deeper").has_value());
  write_file(dir / "tree" / "top", "x");
  write_file(dir / "tree" / "sub" / "deeper" / "leaf", "x");
  // The link sits two levels down and points out of the tree. A removal that descended through it
  // would delete "precious", which is why that file is read again after each removal.
  if (!test::make_directory_link(dir / "outside", dir / "tree" / "sub" / "escape")) {
    GTEST_SKIP() << "symbolic links unavailable";
  }
  ASSERT_TRUE(test::make_directory_link(dir / "outside", dir / "root-link"));

  ASSERT_TRUE(platform::remove_tree(dir / "tree").has_value());
  EXPECT_FALSE(present(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside" / "keep" / "precious"), "still here");

  ASSERT_TRUE(platform::remove_tree(dir / "root-link").has_value());  // the link itself goes
  EXPECT_FALSE(present(dir / "root-link"));
  EXPECT_EQ(read_file(dir / "outside" / "keep" / "precious"), "still here");
}

TEST(FsTest, RemoveTreeOfFileAndMissingPath) {
  TempDir dir;
  write_file(dir / "single", "x");
  EXPECT_TRUE(platform::remove_tree(dir / "single").has_value());
  // A missing path is an error, not a silent success, so a caller that only wants the path gone
  // has to accept not_found itself.
  EXPECT_EQ(platform::remove_tree(dir / "single").error().os_kind(), OsErrorKind::not_found);
}

TEST(FsTest, ExecutableAndFinalPaths) {
  auto exe = current_executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // symlink_status does not follow links, so the returned path must name the program file itself
  // and not a link to it.
  EXPECT_TRUE(platform::symlink_status(*exe)->is_regular_file());

  TempDir dir;
  ASSERT_TRUE(platform::create_directory(dir / "real").has_value());
  auto real = platform::final_path(dir / "real");
  ASSERT_TRUE(real.has_value());
  EXPECT_TRUE(real->is_absolute());
  EXPECT_EQ(platform::final_path(dir / "missing").error().os_kind(), OsErrorKind::not_found);
  if (!test::make_directory_link(dir / "real", dir / "link")) GTEST_SKIP() << "symbolic links unavailable";
  // Compared with the resolved path of "real" and not with dir / "real", because the temporary
  // folder may itself be reached through a link and then the two spellings differ.
  EXPECT_EQ(platform::final_path(dir / "link").value(), *real);
}

}  // namespace
}  // namespace norva::platform
