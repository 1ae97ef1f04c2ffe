/*
 * Finds an archive's central directory, turns its records into ZipEntry values and locates entry
 * data on request. Work starts at the end of the file: locate_directory takes the range from the
 * end record or its ZIP64 counterpart and checks it, then open() walks that range with a
 * DirectoryCursor. Local headers are not read until an entry is asked for. File reads here go
 * through read_at, which seeks first, so no step depends on where an earlier one left the file
 * position.
 */
#include <algorithm>
#include <unordered_map>

#include "base/zip/zip.h"
#include "base/zip/zip_format.h"
#include "base/zip/zip_name.h"

namespace norva::base {

using namespace zip_format;

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr size_t kMaxCommentSize = 0xFFFF;

// Reads exactly `size` bytes at `offset`; a short read means the archive
// ends too early.
Result<std::string> read_at(platform::File& file, uint64_t offset, size_t size, const char* what) {
  if (auto sought = file.seek(offset); !sought) return fail(io_error(std::move(sought.error())));
  std::string out(size, '\0');
  // A read may deliver fewer bytes than asked for, so it is repeated until the block is full; 0
  // bytes means the file has ended.
  size_t done = 0;
  while (done < size) {
    auto got = file.read(std::as_writable_bytes(std::span(out.data() + done, size - done)));
    if (!got) return fail(io_error(std::move(got.error())));
    if (*got == 0) return fail(invalid_archive(std::string(what) + " is truncated"));
    done += *got;
  }
  return out;
}

// Sequential reads over the central directory through one buffer, so a
// directory of any size is never held whole.
class DirectoryCursor {
 public:
  DirectoryCursor(platform::File& file, uint64_t offset, uint64_t end) : file_(file), next_(offset), end_(end) {}

  // A request may straddle two chunks: with 10 bytes left in the buffer, a 46-byte header takes
  // those 10, refills and takes 36 more. A size of 0 returns an empty string without reading.
  Result<std::string> take(size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
      if (pos_ == buffer_.size()) {
        if (auto filled = fill(); !filled) return fail(std::move(filled.error()));
      }
      size_t n = std::min(size - out.size(), buffer_.size() - pos_);
      out.append(buffer_, pos_, n);
      pos_ += n;
    }
    return out;
  }

 private:
  Result<void> fill() {
    if (next_ >= end_) return fail(invalid_archive("central directory is truncated"));
    // Cut off at end_, so the bytes behind the directory are never taken for records.
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, end_ - next_));
    auto chunk = read_at(file_, next_, n, "central directory");
    if (!chunk) return fail(std::move(chunk.error()));
    buffer_ = std::move(*chunk);
    pos_ = 0;
    next_ += n;
    return {};
  }

  static constexpr size_t kChunk = 65536;
  // Only referenced, so the file must outlive the cursor.
  platform::File& file_;
  uint64_t next_;
  uint64_t end_;
  std::string buffer_;
  size_t pos_ = 0;
};

struct Directory {
  bool zip64 = false;
  uint64_t entry_count = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t records_start = 0;  // where the end records begin; the directory must end before
};

// The end-of-central-directory record is the last one whose comment runs
// exactly to the end of the file.
Result<uint64_t> find_end_record(platform::File& file, uint64_t file_size, std::string& tail) {
  // The comment length is a 16-bit field, so the record starts within the last 22 + 65535 = 65557
  // bytes.
  uint64_t tail_size = std::min<uint64_t>(file_size, kEndSize + kMaxCommentSize);
  auto read = read_at(file, file_size - tail_size, static_cast<size_t>(tail_size), "archive");
  if (!read) return fail(std::move(read.error()));
  tail = std::move(*read);
  // Scans backwards from the last place where a whole record fits. The test decrements before the
  // body runs: a tail of 100 bytes starts at 79 and looks at 78 first. A tail shorter than a
  // record starts at 0 and skips the loop.
  for (size_t pos = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; pos-- > 0;) {
    if (le32(tail, pos) == kEndSignature && pos + kEndSize + le16(tail, pos + 20) == tail.size())
      return file_size - tail_size + pos;
  }
  return fail(invalid_archive("end of central directory record not found"));
}

Result<Directory> read_zip64_end(platform::File& file, uint64_t locator_offset) {
  auto locator = read_at(file, locator_offset, kZip64LocatorSize, "ZIP64 end of central directory locator");
  if (!locator) return fail(std::move(locator.error()));
  // Offset 4 holds the disk of the ZIP64 end record and offset 16 the number of disks.
  if (le32(*locator, 4) != 0 || le32(*locator, 16) != 1)
    return fail(unsupported_archive("archives spanning several disks are not supported"));
  uint64_t end_offset = le64(*locator, 8);
  // The first test keeps the subtraction in the second from wrapping. The fixed part of the record
  // must fit in front of the locator.
  if (end_offset > locator_offset || locator_offset - end_offset < kZip64EndSize)
    return fail(invalid_archive("ZIP64 end of central directory record is out of place"));
  auto end = read_at(file, end_offset, kZip64EndSize, "ZIP64 end of central directory record");
  if (!end) return fail(std::move(end.error()));
  if (le32(*end, 0) != kZip64EndSignature)
    return fail(invalid_archive("ZIP64 end of central directory record not found"));
  // Both disk numbers must be 0, and the entry count of this disk must equal the total.
  if (le32(*end, 16) != 0 || le32(*end, 20) != 0 || le64(*end, 24) != le64(*end, 32))
    return fail(unsupported_archive("archives spanning several disks are not supported"));
  // The file stores the size (40) before the offset (48), while Directory takes the offset first.
  return Directory{true, le64(*end, 32), le64(*end, 48), le64(*end, 40), end_offset};
}

Result<Directory> locate_directory(platform::File& file) {
  auto file_size = file.size();
  if (!file_size) return fail(io_error(std::move(file_size.error())));
  std::string tail;
  auto end_offset = find_end_record(file, *file_size, tail);
  if (!end_offset) return fail(std::move(end_offset.error()));
  // The tail starts at file_size - tail.size(), so the difference is the record's position within
  // it.
  std::string_view end = std::string_view(tail).substr(static_cast<size_t>(*end_offset - (*file_size - tail.size())));

  Directory dir;
  // A ZIP64 locator stands directly in front of the end record. Its signature alone decides
  // whether the ZIP64 values are used, whatever the 32-bit fields hold.
  if (*end_offset >= kZip64LocatorSize) {
    auto probe = read_at(file, *end_offset - kZip64LocatorSize, 4, "ZIP64 locator");
    if (!probe) return fail(std::move(probe.error()));
    if (le32(*probe, 0) == kZip64LocatorSignature) {
      auto zip64 = read_zip64_end(file, *end_offset - kZip64LocatorSize);
      if (!zip64) return fail(std::move(zip64.error()));
      dir = *zip64;
    }
  }
  if (!dir.zip64) {
    if (le16(end, 4) != 0 || le16(end, 6) != 0 || le16(end, 8) != le16(end, 10))
      return fail(unsupported_archive("archives spanning several disks are not supported"));
    dir = Directory{false, le16(end, 10), le32(end, 16), le32(end, 12), *end_offset};
  }
  // The order of the tests prevents wrapping. With records_start 1000 and offset 900, a size of
  // 100 passes and 101 fails. This also means that offset + size cannot overflow in open().
  if (dir.offset > dir.records_start || dir.records_start - dir.offset < dir.size)
    return fail(invalid_archive("central directory lies outside the archive"));
  return dir;
}

// Replaces the 32-bit fields that hold 0xFFFFFFFF by the ZIP64 extra field's
// values, which come in this order and only for those fields.
Result<void> apply_zip64_extra(ZipEntry& entry, const std::vector<ExtraField>& extras) {
  for (const auto& field : extras) {
    if (field.id != kZip64ExtraId) continue;
    size_t pos = 0;
    for (uint64_t* value : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
      // A field without the marker has no value in the extra data, so `pos` stays. If only the
      // uncompressed size and the offset are marked, the first 8 bytes go to the size and the next
      // 8 to the offset.
      if (*value != kMax32) continue;
      if (field.data.size() - pos < 8) return fail(invalid_archive("ZIP64 extra field is truncated"));
      *value = le64(field.data, pos);
      pos += 8;
    }
    // Only the first ZIP64 field counts; further ones are ignored.
    return {};
  }
  return {};
}

Result<ZipEntry> read_central_record(DirectoryCursor& cursor) {
  auto head = cursor.take(kCentralHeaderSize);
  if (!head) return fail(std::move(head.error()));
  const std::string& h = *head;
  if (le32(h, 0) != kCentralHeaderSignature) return fail(invalid_archive("central directory record not found"));
  // Name, extra fields and comment follow the fixed part. The comment is not used, but it must be
  // consumed for the cursor to stand at the next record.
  auto rest = cursor.take(size_t{le16(h, 28)} + le16(h, 30) + le16(h, 32));
  if (!rest) return fail(std::move(rest.error()));
  // The name and the extra fields are views into `rest`, which has to stay alive until the name is
  // decoded.
  std::string_view raw_name = std::string_view(*rest).substr(0, le16(h, 28));
  auto extras = parse_extra_fields(std::string_view(*rest).substr(le16(h, 28), le16(h, 30)));
  if (!extras) return fail(std::move(extras.error()));

  ZipEntry entry;
  entry.flags = le16(h, 8);
  entry.method = le16(h, 10);
  entry.crc32 = le32(h, 16);
  entry.compressed_size = le32(h, 20);
  entry.uncompressed_size = le32(h, 24);
  entry.external_attributes = le32(h, 38);
  entry.local_header_offset = le32(h, 42);
  // Must follow the 32-bit assignments, because it looks for the marker value in them.
  if (auto applied = apply_zip64_extra(entry, *extras); !applied) return fail(std::move(applied.error()));
  auto name = decode_zip_entry_name(raw_name, entry.flags, *extras);
  if (!name) return fail(std::move(name.error()));
  entry.name = std::move(*name);
  return entry;
}

}  // namespace

Result<ZipArchive> ZipArchive::open(platform::File file, ZipLimits limits) {
  auto shared = std::make_shared<platform::File>(std::move(file));
  auto dir = locate_directory(*shared);
  if (!dir) return fail(std::move(dir.error()));

  DirectoryCursor cursor(*shared, dir->offset, dir->offset + dir->size);
  std::vector<ZipEntry> entries;
  // Maps a name to its index in `entries`. Replacing an entry in place keeps these indexes right.
  std::unordered_map<std::string, size_t> position_of;
  for (uint64_t i = 0; i < dir->entry_count; ++i) {
    auto entry = read_central_record(cursor);
    if (!entry) return fail(std::move(entry.error()));
    // Looked up before the limit is tested, so a repeated name never counts against it. With a
    // limit of 2, the names a, b, a give two entries, while a, b, c stops at c and sets the flag.
    if (auto it = position_of.find(entry->name); it != position_of.end()) {
      entries[it->second] = std::move(*entry);
      continue;
    }
    if (entries.size() == limits.max_entries) return ZipArchive(std::move(shared), std::move(entries), true);
    // Comes before the push_back: the current size is the new entry's index, and the name must be
    // copied before the entry is moved from.
    position_of.emplace(entry->name, entries.size());
    entries.push_back(std::move(*entry));
  }
  return ZipArchive(std::move(shared), std::move(entries), false);
}

Result<ZipArchive::LocalHeader> ZipArchive::local_header(size_t index) const {
  // `index` must be below size(); it is not checked here.
  const ZipEntry& e = entry(index);
  auto header = read_at(*file_, e.local_header_offset, kLocalHeaderSize, "local file header");
  if (!header) return fail(std::move(header.error()));
  if (le32(*header, 0) != kLocalHeaderSignature) return fail(invalid_archive("local file header not found"));
  // The local header has its own name and extra lengths, which may differ from the central
  // record's. A name of 8 bytes and 28 bytes of extra fields put the data 30 + 8 + 28 = 66 bytes
  // after the header's start.
  uint64_t variable = uint64_t{le16(*header, 26)} + le16(*header, 28) + kLocalHeaderSize;
  // A ZIP64 offset can use all 64 bits, so the sum is tested before it is formed.
  if (e.local_header_offset > std::numeric_limits<uint64_t>::max() - variable)
    return fail(invalid_archive("local file header is out of range"));
  return LocalHeader{le16(*header, 6), e.local_header_offset + variable};
}

Result<uint64_t> ZipArchive::data_start(size_t index) const {
  auto header = local_header(index);
  if (!header) return fail(std::move(header.error()));
  return header->data_start;
}

}  // namespace norva::base
