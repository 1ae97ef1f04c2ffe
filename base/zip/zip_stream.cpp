/*
 * Streams one entry's data out of a ZIP archive, stored or deflated. ZipArchive::open_entry turns
 * a directory record and its local header into a State, and each read then takes the stored or the
 * deflate path; both fetch file bytes through read_raw and count their output in account. A read
 * of zero bytes marks the end and goes through finish, so a caller has to read on until then to
 * learn whether length and CRC-32 held.
 */
#include <zlib.h>

#include <algorithm>
#include <array>

#include "base/zip/zip.h"
#include "base/zip/zip_format.h"

namespace norva::base {

using namespace zip_format;

namespace {

constexpr size_t kInputChunk = 8192;

Error stream_error(const char* text) { return Error(text); }

}  // namespace

struct ZipEntryReader::State {
  std::shared_ptr<platform::File> file;
  uint64_t next_offset = 0;  // of the next compressed byte in the file
  uint64_t compressed_left = 0;
  uint64_t declared_size = 0;
  uint64_t produced = 0;
  uint32_t expected_crc = 0;
  uLong crc = ::crc32_z(0, nullptr, 0);
  bool deflate = false;
  bool ended = false;
  bool finished = false;
  // zlib's inflate state points back to this struct and next_in points into input, so a State must
  // stay where it was made; moving a reader moves only the pointer to it.
  z_stream z{};
  bool z_ready = false;
  std::array<Bytef, kInputChunk> input{};

  ~State() {
    if (z_ready) ::inflateEnd(&z);
  }

  // Reads compressed bytes straight from the file; the file position is
  // shared with the archive, so every read seeks first.
  Result<size_t> read_raw(Bytef* out, size_t max) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(max, compressed_left));
    if (auto sought = file->seek(next_offset); !sought) return fail(std::move(sought.error()));
    auto got = file->read(std::as_writable_bytes(std::span(out, want)));
    if (!got) return fail(std::move(got.error()));
    // Both callers ask only while compressed bytes are due, so zero here means the file stops
    // inside the entry.
    if (*got == 0) return fail(stream_error("unexpected end of file"));
    next_offset += *got;
    compressed_left -= *got;
    return *got;
  }

  void account(const Bytef* data, size_t n) {
    crc = ::crc32_z(crc, data, n);
    produced += n;
  }

  // Called once the stream has ended: only the declared length and CRC-32
  // make it a good end.
  Result<size_t> finish() {
    if (!finished) {
      finished = true;
      // Length is judged first, so a short entry is not reported as a bad checksum. Too much
      // output has already failed in the read paths.
      if (produced != declared_size) return fail(stream_error("entry data shorter than its declared size"));
      if (static_cast<uint32_t>(crc) != expected_crc) return fail(stream_error("Invalid checksum"));
    }
    return size_t{0};
  }

  Result<size_t> read_stored(std::span<std::byte> buffer) {
    if (produced == declared_size || compressed_left == 0) {
      // With 6 bytes stored and 5 declared, the five are handed out and the next call fails here.
      if (produced == declared_size && compressed_left > 0)
        return fail(stream_error("entry data longer than its declared size"));
      ended = true;
      return finish();
    }
    auto* out = reinterpret_cast<Bytef*>(buffer.data());
    auto got = read_raw(out, static_cast<size_t>(std::min<uint64_t>(buffer.size(), declared_size - produced)));
    if (!got) return got;
    account(out, *got);
    return *got;
  }

  // Loops because inflate can use up input without giving output, and a zero returned then would
  // look like the end.
  Result<size_t> read_deflate(std::span<std::byte> buffer) {
    Bytef overflow_probe = 0;
    for (;;) {
      if (ended) return finish();
      if (z.avail_in == 0 && compressed_left > 0) {
        auto got = read_raw(input.data(), input.size());
        if (!got) return got;
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(*got);
      }
      // With 20000 bytes declared and 777-byte buffers filled each time, 25 calls give 19425 bytes
      // and the next may write 575. After that the stream must still show its end marker, hence
      // the probe.
      uint64_t room = declared_size - produced;
      // With the declared size reached, any further output is one byte too many.
      Bytef* out = room == 0 ? &overflow_probe : reinterpret_cast<Bytef*>(buffer.data());
      size_t out_size = room == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(buffer.size(), room));
      z.next_out = out;
      z.avail_out = static_cast<uInt>(out_size);
      int rc = ::inflate(&z, Z_NO_FLUSH);
      size_t got = out_size - z.avail_out;
      if (room == 0 && got > 0) return fail(stream_error("entry data longer than its declared size"));
      // Z_BUF_ERROR only means that inflate could make no progress; the next turn brings more
      // input, or the check below ends the loop.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(stream_error("corrupt deflate stream"));
      account(out, got);
      // Acted on in a later turn, so the last bytes go out before the final checks.
      if (rc == Z_STREAM_END) ended = true;
      if (got > 0) return got;
      // Without this a stream cut off before its end marker would loop on Z_BUF_ERROR forever.
      if (!ended && z.avail_in == 0 && compressed_left == 0) return fail(stream_error("corrupt deflate stream"));
    }
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<size_t> ZipEntryReader::read(std::span<std::byte> buffer) {
  // Zero is the sign of the end, so a buffer that could only ever give zero is refused.
  if (buffer.empty()) return fail(Error("empty read buffer"));
  return state_->deflate ? state_->read_deflate(buffer) : state_->read_stored(buffer);
}

Result<ZipEntryReader> ZipArchive::open_entry(size_t index) const {
  const ZipEntry& e = entry(index);
  if (e.flags & kZipFlagEncrypted) return fail(unsupported_archive("Password required to decrypt file"));
  if (e.method == kZipMethodAes) return fail(password_incorrect());
  if (e.method != kZipMethodStored && e.method != kZipMethodDeflate) return fail(method_not_supported(e.method));
  auto header = local_header(index);
  if (!header) return fail(std::move(header.error()));
  if (header->flags & kZipFlagEncrypted) return fail(unsupported_archive("Password required to decrypt file"));

  auto state = std::make_unique<ZipEntryReader::State>();
  state->file = file_;
  state->next_offset = header->data_start;
  // Sizes and CRC-32 come from the directory record, since a local header may hold zeros where a
  // data descriptor follows the data.
  state->compressed_left = e.compressed_size;
  state->declared_size = e.uncompressed_size;
  state->expected_crc = e.crc32;
  state->deflate = e.method == kZipMethodDeflate;
  if (state->deflate) {
    // Negative window bits select raw deflate, as ZIP holds it: there is no zlib header or
    // trailer, so the CRC-32 kept by account does the checking.
    if (::inflateInit2(&state->z, -MAX_WBITS) != Z_OK) return fail(Error("could not start inflate"));
    state->z_ready = true;
  }
  return ZipEntryReader(std::move(state));
}

}  // namespace norva::base
