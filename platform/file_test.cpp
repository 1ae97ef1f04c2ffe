/*
 * Pins down how File opens, reads, writes and seeks on real files, each test in its own temporary
 * folder. Successive reads go on from one position in the open file, so the order of the calls
 * decides what a read returns. The link tests show that a link as the last part of a path is
 * refused unless following is asked for, while links to folders along the way are followed.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace norva::platform {
namespace {

using base::OsErrorKind;
using test::TempDir;

// The read is capped at 1 MiB, ample for these tests; a failure is recorded and yields empty text.
std::string read_whole(const std::filesystem::path& path) {
  auto file = File::open(path, {});
  EXPECT_TRUE(file.has_value());
  if (!file) return {};
  auto content = file->read_up_to(1 << 20);
  EXPECT_TRUE(content.has_value());
  return content.value_or("");
}

// Returns nothing because ASSERT can only leave a void function. Existing content is replaced, not
// appended to.
void write_file(const std::filesystem::path& path, std::string_view content) {
  auto file = File::open(path, {.access = FileAccess::write, .creation = Creation::create_always});
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  ASSERT_TRUE(file->write_all(content).has_value());
}

TEST(FileTest, CreationModesOnExistingAndAbsentFiles) {
  struct Case {
    Creation creation;
    bool opens_absent;
    bool opens_existing;
    std::string content_after;  // of an existing file holding "old"
  };
  // With an existing file, create_new must refuse and keep "old", open_always must keep it too,
  // and create_always must succeed and leave the file empty.
  const Case cases[] = {
      {Creation::open_existing, false, true, "old"},
      {Creation::create_new, true, false, "old"},
      {Creation::open_always, true, true, "old"},
      {Creation::create_always, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.creation));
    TempDir dir;
    auto absent = File::open(dir / "absent", {.access = FileAccess::read_write, .creation = c.creation});
    EXPECT_EQ(absent.has_value(), c.opens_absent);
    if (!c.opens_absent) {
      EXPECT_EQ(absent.error().os_kind(), OsErrorKind::not_found);
    }

    write_file(dir / "existing", "old");
    auto existing = File::open(dir / "existing", {.access = FileAccess::read_write, .creation = c.creation});
    EXPECT_EQ(existing.has_value(), c.opens_existing);
    if (!c.opens_existing) {
      EXPECT_EQ(existing.error().os_kind(), OsErrorKind::already_exists);
    }
    EXPECT_EQ(read_whole(dir / "existing"), c.content_after);
  }
}

TEST(FileTest, OsErrorRendersSystemMessageAndCode) {
  TempDir dir;
  auto missing = File::open(dir / "missing", {});
  ASSERT_FALSE(missing.has_value());
  const auto& os = missing.error().os_error();
  ASSERT_TRUE(os.has_value());
  EXPECT_EQ(os->kind, OsErrorKind::not_found);
  EXPECT_FALSE(os->message.empty());
  // The message text differs between systems, so the expected line is built from the error's own
  // parts.
  EXPECT_EQ(missing.error().to_string(), os->message + " (os error " + std::to_string(os->code) + ")");
}

TEST(FileTest, WritesReadsSeeksAndReportsSize) {
  TempDir dir;
  auto file = File::open(dir / "data", {.access = FileAccess::read_write, .creation = Creation::create_new});
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write_all(std::string_view("hello, world")).has_value());
  ASSERT_TRUE(file->flush().has_value());
  EXPECT_EQ(file->size().value(), 12u);
  auto status = file->metadata();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->is_regular_file());
  EXPECT_GT(status->last_write_unix_100ns, 0);

  // Byte 7 is the w in "hello, world", so three bytes read "wor".
  ASSERT_TRUE(file->seek(7).has_value());
  std::array<std::byte, 3> partial{};
  EXPECT_EQ(file->read(partial).value(), 3u);
  EXPECT_EQ(static_cast<char>(partial[0]), 'w');

  ASSERT_TRUE(file->seek(0).has_value());
  // The cap of 5 stops the read at byte 5, and the next one goes on from there with the remaining
  // 7.
  EXPECT_EQ(file->read_up_to(5).value(), "hello");  // capped
  EXPECT_EQ(file->read_up_to(100).value(), ", world");
  EXPECT_EQ(file->read_up_to(100).value(), "");  // at the end
}

TEST(FileTest, DirectoryDoesNotOpenAsFile) {
  TempDir dir;
  EXPECT_FALSE(File::open(dir.path(), {}).has_value());
}

TEST(FileTest, NoFollowRefusesLinkAsLastComponent) {
  TempDir dir;
  write_file(dir / "target", "x");
  if (!test::make_file_link(dir / "target", dir / "link")) GTEST_SKIP() << "symbolic links unavailable";
  EXPECT_FALSE(File::open(dir / "link", {.follow_links = false}).has_value());
  EXPECT_TRUE(File::open(dir / "link", {.follow_links = true}).has_value());
  // Refusing links must not refuse a plain file.
  EXPECT_TRUE(File::open(dir / "target", {.follow_links = false}).has_value());
}

// A link planted where a record is saved must not redirect the save: by default no open goes
// through a link at the last component, whatever the creation mode, and the target stays as it was.
// Folders on the way may still be links.
TEST(FileTest, DefaultOpenNeverGoesThroughLinkAtLastComponent) {
  TempDir dir;
  write_file(dir / "target", "kept");
  if (!test::make_file_link(dir / "target", dir / "link")) GTEST_SKIP() << "symbolic links unavailable";
  for (Creation creation :
       {Creation::open_existing, Creation::create_new, Creation::open_always, Creation::create_always}) {
    SCOPED_TRACE(static_cast<int>(creation));
    auto opened = File::open(dir / "link", {.access = FileAccess::read_write, .creation = creation});
    EXPECT_FALSE(opened.has_value());
  }
  // create_always would have emptied the target had it gone through the link.
  EXPECT_EQ(read_whole(dir / "target"), "kept");

  ASSERT_TRUE(platform::create_directory(dir / "real").has_value());
  write_file(dir / "real" / "inner", "inside");
  if (!test::make_directory_link(dir / "real", dir / "folder-link")) GTEST_SKIP() << "directory links unavailable";
  // Here the link is a folder in the middle of the path, so the default open follows it.
  EXPECT_EQ(read_whole(dir / "folder-link" / "inner"), "inside");
}

TEST(FileTest, Utf8NamesSurvive) {
  TempDir dir;
  const std::string name = "a\xC3\xA7\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC.txt";  // "ação 日本.txt"
  write_file(dir / name, "x");
  auto entries = platform::list_directory(dir.path());
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  // The name must come back from the directory listing byte for byte, and also survive the
  // conversion both ways without the disk.
  EXPECT_EQ(path_to_utf8((*entries)[0].name), name);
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

}  // namespace
}  // namespace norva::platform
