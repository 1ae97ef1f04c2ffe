/*
 * Runs ZipArchive and ZipEntryReader over prepared archives and compares names, contents and exact
 * error texts. open_fixture gets an archive, drain_entry opens one of its entries, and drain reads
 * that to its end, keeping both the bytes and the failure, so a test can tell how much came out
 * before a stream was refused. Refusal can come at three stages, each with its own test: opening
 * the archive, opening an entry, and reading its stream.
 */
#include "base/zip/zip.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/path.h"
#include "testing/test_paths.h"

namespace norva::base {
namespace {

std::filesystem::path fixture(const std::string& name) {
  return platform::path_from_utf8(NORVA_ZIP_FIXTURES_DIR) / name;
}

// A fixture file that cannot be opened fails through the same Result as a bad archive, so a test
// of a refusal has to compare the text and not just the failure.
Result<ZipArchive> open_fixture(const std::string& name, ZipLimits limits = {}) {
  auto file = platform::File::open(fixture(name), {});
  if (!file) return fail(std::move(file.error()));
  return ZipArchive::open(std::move(*file), limits);
}

std::string error_text(const Error& e) { return e.to_string(); }

// The bytes read before the stream ended or failed, and the failure if any.
struct Drained {
  std::string bytes;
  // Empty after a good end.
  std::string error;
};

// Needs no size up front: it reads until the zero that ends a stream, and that last call is the
// one that judges length and CRC-32.
Drained drain(ZipEntryReader& reader) {
  Drained out;
  std::array<std::byte, 777> buffer{};  // odd size: chunk edges fall anywhere
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) {
      out.error = error_text(got.error());
      return out;
    }
    if (*got == 0) return out;
    out.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

// An entry that will not open gives no bytes and its error, so a test that expects an empty entry
// has to check the error as well.
Drained drain_entry(const ZipArchive& archive, size_t index) {
  auto reader = archive.open_entry(index);
  if (!reader) return {"", error_text(reader.error())};
  return drain(*reader);
}

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ZipArchive, ReadsEntriesInDirectoryOrderWithContent) {
  auto archive = open_fixture("package.zip");
  ASSERT_TRUE(archive) << error_text(archive.error());
  std::vector<std::string> names;
  for (size_t i = 0; i < archive->size(); ++i) names.push_back(archive->entry(i).name);
  // Folders are entries too and take up an index, which puts bin/client.exe at 2. The last name is
  // split before "and" because a hex escape swallows every hex digit after it: \xB1 followed by an
  // a would be read as \xB1a.
  EXPECT_EQ(names, (std::vector<std::string>{"norva-package.json", "bin/", "bin/client.exe", "data/levels/one.dat",
                                             "data/empty.bin", "empty-dir/",
                                             "A\xC3\xA7\xC3\xA3o/\xC3\xB1"
                                             "and\xC3\xBA.txt"}));
  EXPECT_EQ(archive->entry(2).uncompressed_size, 300000u);
  EXPECT_EQ(archive->entry(2).method, kZipMethodDeflate);
  // If every call fills the 777-byte buffer, the 300000 bytes take 386 full reads and one of 78.
  Drained client = drain_entry(*archive, 2);
  EXPECT_EQ(client.error, "");
  EXPECT_EQ(client.bytes.size(), 300000u);
  EXPECT_EQ(drain_entry(*archive, 3).bytes, repeat("level one\n", 1000));
  Drained empty = drain_entry(*archive, 4);
  EXPECT_EQ(empty.bytes, "");
  EXPECT_EQ(empty.error, "");
  EXPECT_EQ(drain_entry(*archive, 6).bytes, "ol\xC3\xA1");
  EXPECT_EQ(drain_entry(*archive, 0).bytes, R"({"schemaVersion":1})");
}

TEST(ZipArchive, Zip64RecordsAndExtraFieldsGiveTheRealValues) {
  auto archive = open_fixture("zip64.zip");
  ASSERT_TRUE(archive) << error_text(archive.error());
  ASSERT_EQ(archive->size(), 2u);
  // The text is 13 bytes long and repeated 100 times, hence 1300. ZIP64 keeps such a value in an
  // extra field when the 32-bit field holds its all-ones marker.
  EXPECT_EQ(archive->entry(0).uncompressed_size, 1300u);
  EXPECT_EQ(archive->entry(0).local_header_offset, 0u);
  EXPECT_EQ(drain_entry(*archive, 0).bytes, repeat("zip64 content", 100));
  EXPECT_EQ(drain_entry(*archive, 1).bytes, "plain");
}

TEST(ZipArchive, RepeatedNameTakesTheEarlierPlaceWithTheLaterRecord) {
  auto archive = open_fixture("duplicate-name.zip");
  ASSERT_TRUE(archive) << error_text(archive.error());
  // The later same.txt takes over index 0 instead of adding a third entry, so other.txt stays at
  // index 1.
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_EQ(archive->entry(0).name, "same.txt");
  EXPECT_EQ(drain_entry(*archive, 0).bytes, "second");
  EXPECT_EQ(archive->entry(1).name, "other.txt");
}

TEST(ZipArchive, DecodesNames) {
  struct Case {
    const char* fixture;
    const char* name;
  } cases[] = {
      {"name-cp437.zip", "caf\xC3\xA9.txt"},
      {"name-bad-utf8.zip", "bad\xEF\xBF\xBDname.txt"},
      {"unicode-extra.zip",
       "na\xC3\xAFve-\xC3\xBCn\xC3\xAF"
       "code.txt"},
      {"collide-unicode.zip", "\xC3\x84rger.txt"},
  };
  // Expected names are spelled as UTF-8 bytes: C3 A9 is the é decoded from code page 437, and EF
  // BF BD is the U+FFFD that replaces an invalid sequence.
  for (const auto& c : cases) {
    auto archive = open_fixture(c.fixture);
    ASSERT_TRUE(archive) << c.fixture << ": " << error_text(archive.error());
    EXPECT_EQ(archive->entry(0).name, c.name) << c.fixture;
  }
}

TEST(ZipArchive, RefusesArchivesItCannotRead) {
  struct Case {
    const char* fixture;
    const char* error;
  } cases[] = {
      {"not-a-zip.zip", "invalid Zip archive: end of central directory record not found"},
      {"unicode-extra-mismatch.zip", "invalid Zip archive: Unicode path extra field does not match the entry name"},
  };
  for (const auto& c : cases) {
    auto archive = open_fixture(c.fixture);
    ASSERT_FALSE(archive) << c.fixture;
    EXPECT_EQ(error_text(archive.error()), c.error);
  }
  // A signature inside the comment is not taken for the end record.
  auto commented = open_fixture("commented.zip");
  ASSERT_TRUE(commented) << error_text(commented.error());
  EXPECT_EQ(drain_entry(*commented, 0).bytes, "c");
  // An archive without entries is a good archive, not a refusal.
  EXPECT_EQ(open_fixture("empty.zip")->size(), 0u);
}

TEST(ZipArchive, RefusesEntriesItCannotOpen) {
  struct Case {
    const char* fixture;
    size_t index;
    // open_entry tests the encryption flag before the method, so aes.zip can reach the password
    // text only with that flag clear in its directory record.
    const char* error;
  } cases[] = {
      {"encrypted.zip", 0, "unsupported Zip archive: Password required to decrypt file"},
      {"aes.zip", 0, "provided password is incorrect"},
      {"bzip2.zip", 0, "compression method not supported: 12"},
      {"bad-local-header.zip", 1, "invalid Zip archive: local file header not found"},
  };
  for (const auto& c : cases) {
    auto archive = open_fixture(c.fixture);
    // The archive itself must open: these faults concern one entry and come to light only in
    // open_entry.
    ASSERT_TRUE(archive) << c.fixture << ": " << error_text(archive.error());
    auto reader = archive->open_entry(c.index);
    ASSERT_FALSE(reader) << c.fixture;
    EXPECT_EQ(error_text(reader.error()), c.error);
  }
}

TEST(ZipEntryReader, ChecksLengthAndChecksumOfEveryStream) {
  struct Case {
    const char* fixture;
    const char* error;
    // Zero means the count is not compared, as for the corrupt and truncated streams, where it
    // depends on how much inflate gave before it failed.
    size_t bytes_before_error;
  } cases[] = {
      // The whole content comes out before the checksum can be judged.
      {"crc-mismatch.zip", "Invalid checksum", 1024},
      // A stream past its declared size stops right at that size.
      {"longer-deflate.zip", "entry data longer than its declared size", 19999},
      {"longer-stored.zip", "entry data longer than its declared size", 19999},
      {"shorter-deflate.zip", "entry data shorter than its declared size", 20000},
      {"corrupt-deflate.zip", "corrupt deflate stream", 0},
      {"truncated-deflate.zip", "corrupt deflate stream", 0},
  };
  for (const auto& c : cases) {
    auto archive = open_fixture(c.fixture);
    ASSERT_TRUE(archive) << c.fixture << ": " << error_text(archive.error());
    // For crc-mismatch.zip the 1024 bytes need at least two reads, and only a further one reaches
    // the checksum.
    Drained drained = drain_entry(*archive, 0);
    EXPECT_EQ(drained.error, c.error) << c.fixture;
    if (c.bytes_before_error != 0) {
      EXPECT_EQ(drained.bytes.size(), c.bytes_before_error) << c.fixture;
    }
  }
}

TEST(ZipArchive, StopsReadingTheDirectoryPastTheEntryLimit) {
  // One entry past the limit does not refuse the archive; it opens and only reports that the limit
  // was passed.
  auto limited = open_fixture("count-20001.zip", ZipLimits{20000});
  ASSERT_TRUE(limited) << error_text(limited.error());
  EXPECT_TRUE(limited->exceeds_entry_limit());
  // The limit itself is still allowed, and the last of the 20000 entries, index 19999, must be
  // there.
  auto exact = open_fixture("count-20000.zip", ZipLimits{20000});
  ASSERT_TRUE(exact) << error_text(exact.error());
  EXPECT_FALSE(exact->exceeds_entry_limit());
  EXPECT_EQ(exact->size(), 20000u);
  EXPECT_EQ(exact->entry(19999).name, "d19999/");
}

TEST(ZipArchive, DataStartFollowsTheLocalHeader) {
  // The first entry's data is the second entry's local header, so the second
  // entry's data starts exactly where the first one's ends.
  auto archive = open_fixture("touching.zip");
  ASSERT_TRUE(archive) << error_text(archive.error());
  auto first = archive->data_start(0);
  auto second = archive->data_start(1);
  ASSERT_TRUE(first && second);
  // A local header is 30 fixed bytes plus its name and extra field, here 9 bytes together, so the
  // data starts at 39.
  EXPECT_EQ(*first, 30u + 9u);
  EXPECT_EQ(*second, *first + archive->entry(0).compressed_size);
  EXPECT_EQ(drain_entry(*archive, 1).bytes, "second");
}

}  // namespace
}  // namespace norva::base
