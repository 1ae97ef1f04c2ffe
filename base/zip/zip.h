// Reading ZIP archives: the end-of-central-directory record (ZIP64 too), the
// central directory in its order, local headers, and Stored or Deflate entry
// data checked against the entry's CRC-32 and declared size. Inflate and
// CRC-32 come from zlib.
//
// Reader errors read "i/o error: ...", "invalid Zip archive: ...",
// "unsupported Zip archive: ...", "provided password is incorrect" or
// "compression method not supported: N". Errors of an entry's data stream are
// plain I/O errors ("Invalid checksum", "corrupt deflate stream", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace norva::base {

inline constexpr uint16_t kZipFlagEncrypted = 0x0001;
inline constexpr uint16_t kZipFlagUtf8 = 0x0800;
inline constexpr uint16_t kZipMethodStored = 0;
inline constexpr uint16_t kZipMethodDeflate = 8;
inline constexpr uint16_t kZipMethodAes = 99;

struct ZipEntry {
  // UTF-8: decoded from UTF-8 when flag bit 11 is set (invalid sequences
  // become U+FFFD), else from code page 437; replaced by a matching Unicode
  // path extra field (0x7075).
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;  // ZIP64 values where present
  uint64_t uncompressed_size = 0;
  uint32_t external_attributes = 0;
  uint64_t local_header_offset = 0;
};

struct ZipLimits {
  // Distinct names kept at most; past that the archive stops reading its
  // directory and reports exceeds_entry_limit().
  size_t max_entries = std::numeric_limits<size_t>::max();
};

// The decompressed bytes of one entry. read() gives 0 only at the end of a
// stream whose length equals the declared uncompressed size and whose CRC-32
// matches; a stream that runs past the declared size fails at once.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // `buffer` must not be empty.
  Result<size_t> read(std::span<std::byte> buffer);

  struct State;

 private:
  friend class ZipArchive;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Reads the central directory. A record whose name repeats an earlier
  // record's name exactly takes the earlier one's place, so each name is one
  // entry and the later record wins.
  static Result<ZipArchive> open(platform::File file, ZipLimits limits = {});

  size_t size() const { return entries_.size(); }
  const ZipEntry& entry(size_t index) const { return entries_[index]; }
  bool exceeds_entry_limit() const { return exceeds_entry_limit_; }

  // The file offset of the entry's data, found through its local header.
  Result<uint64_t> data_start(size_t index) const;

  // Refuses encrypted entries, methods other than Stored and Deflate, and a
  // missing or malformed local header.
  Result<ZipEntryReader> open_entry(size_t index) const;

 private:
  struct LocalHeader {
    uint16_t flags = 0;
    uint64_t data_start = 0;
  };
  Result<LocalHeader> local_header(size_t index) const;

  ZipArchive(std::shared_ptr<platform::File> file, std::vector<ZipEntry> entries, bool exceeded)
      : file_(std::move(file)), entries_(std::move(entries)), exceeds_entry_limit_(exceeded) {}

  std::shared_ptr<platform::File> file_;
  std::vector<ZipEntry> entries_;
  bool exceeds_entry_limit_ = false;
};

}  // namespace norva::base
