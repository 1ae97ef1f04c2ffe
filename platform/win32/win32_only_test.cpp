// What only the Win32 implementation has: share modes, Windows error codes, UTF-16 paths,
// command-line quoting, inheritance through the handle list, FILETIME creation times, and the
// known folders of the (Wine) user profile.
#include <gtest/gtest.h>
#include <windows.h>

// After windows.h: it needs its types.
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "platform/win32/command_line.h"
#include "platform/win32/file_info.h"
#include "platform/win32/os_error.h"
#include "testing/test_paths.h"

namespace norva::platform {
namespace {

using base::OsErrorKind;
using namespace std::chrono_literals;

// A failed ASSERT returns only from this helper: the failure is recorded, but the calling test
// runs on.
void write_file(const std::filesystem::path& path, std::string_view content) {
  auto file = File::open(path, {.access = FileAccess::write, .creation = Creation::create_always});
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  ASSERT_TRUE(file->write_all(content).has_value());
}

// Errors come back as text in angle brackets, so a failed comparison shows the reason instead of
// an empty string. At most 1 MiB is read.
std::string read_file(const std::filesystem::path& path) {
  auto file = File::open(path, {});
  if (!file) return "<" + file.error().to_string() + ">";
  return file->read_up_to(1 << 20).value_or("<read error>");
}

TEST(Win32FileTest, ShareModesRefuseConflictingOpensAndDeletes) {
  test::TempDir dir;
  write_file(dir / "journal", "x");
  auto holder =
      File::open(dir / "journal",
                 {.access = FileAccess::read_write, .share_read = true, .share_write = false, .share_delete = false});
  ASSERT_TRUE(holder.has_value());
  // The holder does not share writing, so a second writer must be refused even though the holder
  // allows readers.
  auto second_writer = File::open(dir / "journal", {.access = FileAccess::write});
  ASSERT_FALSE(second_writer.has_value());
  EXPECT_EQ(second_writer.error().os_kind(), OsErrorKind::sharing_violation);
  // 32 is ERROR_SHARING_VIOLATION; the raw code must survive next to the portable kind.
  EXPECT_EQ(second_writer.error().os_error()->code, 32);
  // Windows checks sharing both ways: the holder shares reading, and this open must in turn share
  // writing, because the holder has write access.
  EXPECT_TRUE(File::open(dir / "journal", {.access = FileAccess::read}).has_value());
  // Deleting needs delete access, which the holder does not share.
  EXPECT_EQ(platform::remove_file(dir / "journal").error().os_kind(), OsErrorKind::sharing_violation);

  // A reader that shares everything, as for receipts another process writes, lets the file go.
  write_file(dir / "receipt", "r");
  auto reader = File::open(dir / "receipt", {});
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(platform::remove_file(dir / "receipt").has_value());
}

TEST(Win32FileTest, MoveReplacesAFileThatIsOpenWithDeleteSharing) {
  test::TempDir dir;
  write_file(dir / "slot", "old");
  write_file(dir / "slot.tmp", "new");
  auto reader = File::open(dir / "slot", {});
  ASSERT_TRUE(reader.has_value());
  // MoveFileExW refuses (access denied); the POSIX rename that follows takes the name over.
  auto moved = move_replace(dir / "slot.tmp", dir / "slot");
  // Only a failed move under Wine takes this branch. A Wine that can do the rename goes on to the
  // same checks as Windows.
  if (!moved && test::running_under_wine()) {
    // Wine 8 has no FileRenameInfoEx: the refusal must stay MoveFileExW's, with nothing moved.
    EXPECT_EQ(moved.error().os_kind(), OsErrorKind::access_denied);
    EXPECT_EQ(read_file(dir / "slot"), "old");
    EXPECT_EQ(read_file(dir / "slot.tmp"), "new");
    GTEST_SKIP() << "Wine 8 lacks the POSIX rename (FileRenameInfoEx)";
  }
  ASSERT_TRUE(moved.has_value()) << moved.error().to_string();
  EXPECT_EQ(read_file(dir / "slot"), "new");
  EXPECT_EQ(reader->read_up_to(100).value_or(""), "old");  // the open handle keeps the old file
}

TEST(Win32FileTest, LongPathsWork) {
  test::TempDir dir;
  std::filesystem::path deep = dir.path();
  // Eight names of 40 letters, each with a separator, add 328 characters to the temporary folder.
  // That alone passes MAX_PATH (260), while each name stays below the 255 allowed for one
  // component.
  for (int i = 0; i < 8; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(platform::create_directories(deep).has_value());
  write_file(deep / "file", "far down");
  EXPECT_EQ(read_file(deep / "file"), "far down");
  EXPECT_TRUE(move_replace(deep / "file", deep / "moved").has_value());
  // One entry shows that the file was renamed and not copied.
  EXPECT_EQ(platform::list_directory(deep).value().size(), 1u);
  EXPECT_TRUE(platform::symlink_status(deep / "moved")->is_regular_file());
  // Starts at the topmost of the eight folders, so the removal itself has to walk down through
  // paths beyond MAX_PATH.
  EXPECT_TRUE(platform::remove_tree(dir / std::string(40, 'a')).has_value());
}

TEST(Win32FileTest, SlashesAndDotSegmentsResolveAsWin32Does) {
  test::TempDir dir;
  write_file(dir / "file", "here");
  std::string slashed = path_to_utf8(dir.path());
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // No folder named "sub" exists. The open works only if "sub/.." is cancelled out in the text of
  // the path before the file system sees it.
  EXPECT_EQ(read_file(path_from_utf8(slashed + "/./sub/../file")), "here");
}

TEST(Win32FileTest, ReparseTagsTellLinksFromOtherReparsePoints) {
  // Wine cannot make links, so the classification is checked on the data the system reports.
  constexpr DWORD kDirectory = FILE_ATTRIBUTE_DIRECTORY, kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  // This tag lacks the name surrogate bit 0x20000000, which the mount point tag (0xA0000003) and
  // the symlink tag (0xA000000C) both carry.
  constexpr DWORD kDedupTag = 0x80000013;  // IO_REPARSE_TAG_DEDUP: data lives elsewhere, no redirection
  struct Case {
    DWORD attributes;
    DWORD tag;
    FileKind kind;
    bool reparse;
    uint64_t size;
  };
  // Every case is given a size of 7. The last column shows that only files keep it, while
  // directories and links report 0.
  const Case cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, FileKind::file, false, 7},
      {kDirectory, 0, FileKind::directory, false, 0},
      {kDirectory | kReparse, IO_REPARSE_TAG_MOUNT_POINT, FileKind::link, true, 0},  // junction
      {kDirectory | kReparse, IO_REPARSE_TAG_SYMLINK, FileKind::link, true, 0},
      {kReparse, IO_REPARSE_TAG_SYMLINK, FileKind::link, true, 0},
      {kReparse, kDedupTag, FileKind::file, true, 7},
      {kDirectory | kReparse, kDedupTag, FileKind::directory, true, 0},
      {kDirectory, IO_REPARSE_TAG_SYMLINK, FileKind::directory, false, 0},  // a tag without the attribute
  };
  // The low half comes first: together the halves make 0x019DB1DED53E8000, or 116444736000000000
  // steps of 100 ns since 1601. The converted time must therefore be exactly 0.
  FILETIME unix_epoch{0xD53E8000, 0x019DB1DE};  // 1970-01-01 as a FILETIME
  for (const Case& c : cases) {
    FileStatus status = win32::status_from(c.attributes, c.tag, 7, unix_epoch);
    EXPECT_EQ(status.kind, c.kind) << c.attributes << " " << c.tag;
    EXPECT_EQ(status.is_reparse_point, c.reparse) << c.attributes << " " << c.tag;
    EXPECT_EQ(status.size, c.size) << c.attributes << " " << c.tag;
    EXPECT_EQ(status.last_write_unix_100ns, 0);
  }
  // A junction has the directory attribute too. If it counted as a plain directory, code that
  // descends on this answer would leave the tree it was given.
  EXPECT_FALSE(
      win32::status_from(kDirectory | kReparse, IO_REPARSE_TAG_MOUNT_POINT, 0, unix_epoch).is_plain_directory());
}

TEST(Win32ErrorTest, CodesKindsAndSystemText) {
  struct Case {
    uint32_t code;
    OsErrorKind kind;
  };
  // Several codes share a kind: 39 and 112 both mean a full disk, 2 and 3 a missing file or path,
  // 80 and 183 an existing name. Code 1 stands for those without a kind of their own.
  const Case cases[] = {
      {5, OsErrorKind::access_denied},      {39, OsErrorKind::disk_full},      {112, OsErrorKind::disk_full},
      {32, OsErrorKind::sharing_violation}, {33, OsErrorKind::lock_violation}, {2, OsErrorKind::not_found},
      {3, OsErrorKind::not_found},          {80, OsErrorKind::already_exists}, {183, OsErrorKind::already_exists},
      {87, OsErrorKind::invalid_input},     {1, OsErrorKind::other},
  };
  for (const Case& c : cases) {
    base::Error error = win32::code_error(c.code);
    EXPECT_EQ(error.os_kind(), c.kind) << c.code;
    const std::string& text = error.os_error()->message;
    ASSERT_FALSE(text.empty()) << c.code;
    // Windows ends its message texts with a line break, which would otherwise split the one-line
    // error text checked next.
    EXPECT_FALSE(text.back() == '\n' || text.back() == '\r' || text.back() == ' ') << c.code;
    EXPECT_TRUE(error.to_string().ends_with(" (os error " + std::to_string(c.code) + ")")) << error.to_string();
  }
  // A kind given by the caller wins over the table: 87 alone maps to invalid_input, as above.
  EXPECT_EQ(win32::code_error(87, OsErrorKind::not_found).os_kind(), OsErrorKind::not_found);
}

TEST(Win32PathTest, BrokenTextBecomesReplacementCharacters) {
  // These three bytes are U+FFFD in UTF-8.
  const std::string kReplacement = "\xEF\xBF\xBD";
  EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring(L"a\xD800z"))), "a" + kReplacement + "z");  // lone high
  EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring(L"\xDC00"))), kReplacement);                // lone low
  EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring(L"\xD83D\xDE00"))), "\xF0\x9F\x98\x80");    // a pair
  // The byte 0xFF never occurs in valid UTF-8, so it alone is replaced and its neighbours stay.
  EXPECT_EQ(path_from_utf8("a\xFFz").native(), std::wstring(L"a\xFFFDz"));
  EXPECT_EQ(path_from_utf8("\xF0\x9F\x98\x80").native(), std::wstring(L"\xD83D\xDE00"));
}

TEST(Win32PathTest, ManifestMakesUtf8TheCodePage) {
  // Every program carries the manifest: narrow argv, _environ and the C runtime speak UTF-8.
  EXPECT_EQ(::GetACP(), 65001u);
}

TEST(Win32ProcessTest, CommandLineParsesBackWithCommandLineToArgvW) {
  // Chosen for the quoting rules: an empty argument needs quotes to exist at all, and backslashes
  // are special only before a quote. In the sixth, two backslashes and a quote have to be written
  // as five backslashes and a quote: the two doubled, plus one to escape the quote.
  const std::vector<std::string> arguments = {"", "a b", "\"", "\\", "a\\\\", "a\\\\\"b", "\\\\srv\\x\\", "\t", "x"};
  auto line = win32::build_command_line(L"C:\\Program Files\\app.exe", arguments);
  ASSERT_TRUE(line.has_value());
  int count = 0;
  // CommandLineToArgvW returns the pointers and strings in one block, which a single LocalFree
  // releases.
  std::unique_ptr<wchar_t*, decltype(&::LocalFree)> argv(::CommandLineToArgvW(line->c_str(), &count), &::LocalFree);
  ASSERT_NE(argv, nullptr);
  // The program name comes back as argument 0, so everything else is shifted by one.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  EXPECT_EQ(std::wstring(argv.get()[0]), L"C:\\Program Files\\app.exe");
  for (size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring(argv.get()[i + 1]))), arguments[i]) << i;
  }
  // The parser ends a quoted program name at the next quote and knows no escape there, so such a
  // name cannot be expressed.
  EXPECT_FALSE(win32::build_command_line(L"a\"b.exe", {}).has_value());
  // The explicit length of 10 keeps the NUL inside the string. Windows would end the command line
  // there and lose the rest, so the builder must refuse it.
  EXPECT_FALSE(win32::build_command_line(L"a.exe", {std::string("nul\0inside", 10)}).has_value());
  // An empty entry would look like the end of the block and hide the variables after it.
  EXPECT_FALSE(win32::build_environment_block({"A=1", ""}).has_value());
  // Even an empty block has two NULs. The length is given because a wstring built from the bare
  // literal would stop at the first.
  EXPECT_EQ(win32::build_environment_block({}).value(), std::wstring(L"\0\0", 2));
  // The entries come out sorted, with the "=C:" one ahead of the letters. Its 7 characters and a
  // NUL make 8, the two short entries 4 each, and the closing NUL brings the total to 17.
  EXPECT_EQ(win32::build_environment_block({"b=2", "A=1", "=C:=C:\\"}).value(),
            std::wstring(L"=C:=C:\\\0A=1\0b=2\0\0", 17));
}

TEST(Win32ProcessTest, OnlyTheStandardHandlesReachTheChild) {
  test::TempDir dir;
  std::wstring lock_path = (dir / "lock").native();
  // The handle is made inheritable on purpose, so that only the handle list can keep it from the
  // child.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  UniqueHandle raw(::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, CREATE_ALWAYS, 0, nullptr));
  ASSERT_NE(raw.get(), INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  // Locks the largest possible range, and fails at once instead of waiting.
  ASSERT_TRUE(::LockFileEx(raw.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at));
  // The stdout pipe gives the child a handle to inherit, so the process is created with
  // inheritance switched on. Without that, the inheritable handle would stay behind anyway and the
  // test would show nothing.
  auto child = start_process({.program = test::test_child_path(),
                              .arguments = {"ready-then-hang"},
                              .stdout_mode = StdioMode::pipe,
                              .no_window = true});
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  // Killed before it has attached to its console, the child leaves Wine's console host waiting for
  // it forever, holding the test's output open.
  EXPECT_EQ(child->stdout_pipe->read_until(5, monotonic_now() + 60s).value_or("<error>"), "ready");
  raw.reset();  // had the child received a copy, the lock would live on in it
  auto file = File::open(dir / "lock", {.access = FileAccess::read_write});
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->try_lock_exclusive().has_value());
  // Killed only after the lock check. An earlier end would close any copy the child held, and the
  // check would pass either way.
  child->process.kill_and_wait();
}

TEST(Win32ProcessTest, CreationTimeIsAFiletime) {
  auto created = creation_time(current_process_id());
  ASSERT_TRUE(created.has_value());
  // The 100 ns steps from 1601, where FILETIME starts, to 1970: 11,644,473,600 seconds times
  // 10,000,000.
  constexpr int64_t kUnixEpochAsFiletime = 116'444'736'000'000'000;
  int64_t now = system_time_unix_100ns() + kUnixEpochAsFiletime;
  EXPECT_LE(static_cast<int64_t>(*created), now);
  // The lower bound is one hour in 100 ns steps. A time counted from 1970 by mistake would be far
  // below it.
  EXPECT_GT(static_cast<int64_t>(*created), now - 3600LL * 10'000'000);  // this test process started just now
}

TEST(Win32ProcessTest, GuiProgramWritesToTheGivenPipe) {
  // A GUI-subsystem program has no console; what it writes must still reach the handles it is given.
  auto started = start_process({.program = path_from_utf8(NORVA_PLATFORM_TEST_GUI_CHILD),
                                .arguments = {"write", "from-gui"},
                                .stdout_mode = StdioMode::pipe,
                                .stderr_mode = StdioMode::pipe,
                                .no_window = true});
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  // The expected text is 9 bytes, well short of the 100 asked for, so the read cannot end on its
  // byte count.
  EXPECT_EQ(started->stdout_pipe->read_until(100, monotonic_now() + 20s).value_or("<error>"), "from-gui\n");
  EXPECT_EQ(started->stderr_pipe->read_until(100, monotonic_now() + 20s).value_or("<error>"), "err\n");
  // A failed wait becomes ~0u, which cannot be mistaken for exit code 0.
  EXPECT_EQ(started->process.wait().value_or(~0u), 0u);
}

// Deleting a tree at that path would aim at the user's whole registry hive.
TEST(Win32RegistryTest, EmptyKeyPathIsRefused) {
  // It would name HKEY_CURRENT_USER itself.
  EXPECT_EQ(delete_registry_tree("").error().os_kind(), OsErrorKind::invalid_input);
  EXPECT_EQ(create_registry_key("").error().os_kind(), OsErrorKind::invalid_input);
}

TEST(Win32FoldersTest, KnownFoldersLieInsideTheWinePrefix) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!test::running_under_wine() || prefix == nullptr) GTEST_SKIP() << "only under Wine with a WINEPREFIX";
  const char* home = std::getenv("HOME");
  // The random part keeps a file left by another run from being taken for this one's.
  std::string marker = "norva-marker-" + test::random_hex(8);
  for (KnownFolder folder :
       {KnownFolder::local_app_data, KnownFolder::roaming_app_data, KnownFolder::desktop, KnownFolder::programs}) {
    SCOPED_TRACE(static_cast<int>(folder));
    auto path = known_folder(folder);
    ASSERT_TRUE(path.has_value()) << path.error().to_string();
    std::string text = path_to_utf8(*path);
    ASSERT_TRUE(text.starts_with("C:\\")) << text;
    // A known folder may have a path without existing yet, and the marker needs it.
    ASSERT_TRUE(platform::create_directories(*path).has_value());
    write_file(*path / marker, "x");
    // C: is the prefix's drive_c; Z: is the host's root.
    std::filesystem::path on_host = path_from_utf8(std::string("Z:") + prefix + "/drive_c/" + text.substr(3));
    EXPECT_TRUE(platform::symlink_status(on_host / marker).has_value()) << path_to_utf8(on_host);
    // Wine can link folders such as the desktop to the host's home. The marker must turn up
    // neither in the home itself nor in its folder of the same name.
    if (home != nullptr) {
      std::filesystem::path host_home = path_from_utf8(std::string("Z:") + home);
      EXPECT_FALSE(platform::symlink_status(host_home / marker).has_value());
      EXPECT_FALSE(platform::symlink_status(host_home / path->filename() / marker).has_value());
    }
    // Uses the C: path again, so the marker is removed from where it was written.
    EXPECT_TRUE(platform::remove_file(*path / marker).has_value());
  }
}

}  // namespace
}  // namespace norva::platform
