/*
 * Builds ZIP archives in memory, without compression, and the JSON manifest of a package. The
 * archive is written in one pass: each entry's header and bytes go to the output while its
 * directory record collects in a second string, which is appended at the end together with the
 * closing record. Both kinds of header share one run of fields, so they cannot disagree on
 * checksum or size.
 */
#include "testing/network/launcher_package.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace norva::testing_support {
namespace {

// The usual reflected CRC-32, one table lookup per byte; "123456789" gives 0xCBF43926. The table
// is built once, on first use.
uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Low byte first, as ZIP requires: 0x0800 becomes 00 08. Bits above the sixteenth are dropped.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Version needed, flags (UTF-8 names), method stored, 1980-01-01 00:00.
void put_common(std::string& out, uint32_t crc, uint32_t size, size_t name_size) {
  put16(out, 20);
  put16(out, 0x0800);
  put16(out, 0);
  put16(out, 0);
  // The date packs years since 1980, month and day as 0 << 9 | 1 << 5 | 1, which is 0x21.
  put16(out, 0x21);
  put32(out, crc);
  // Compressed and plain size are equal because entries are only stored.
  put32(out, size);
  put32(out, size);
  put16(out, static_cast<uint32_t>(name_size));
  put16(out, 0);
}

}  // namespace

std::string stored_zip(const ZipEntries& entries) {
  std::string out;
  std::string central;
  for (const auto& [name, bytes] : entries) {
    // Taken before the header is written, since the directory must point at the start of the
    // entry.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32(bytes);
    const auto size = static_cast<uint32_t>(bytes.size());
    put32(out, 0x04034b50);
    put_common(out, crc, size, name.size());
    out += name;
    out += bytes;

    put32(central, 0x02014b50);
    put16(central, 20);
    put_common(central, crc, size, name.size());
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // A name ending in a slash is marked as a directory.
    put32(central, name.ends_with('/') ? 0x10 : 0);
    put32(central, offset);
    central += name;
  }
  const auto central_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string package_manifest_json(const std::string& component, const std::string& version,
                                  const std::string& build_id, const std::string& entrypoint) {
  // The library escapes the values and writes the keys in alphabetical order, not in the order
  // given here.
  return nlohmann::json{{"schemaVersion", 1},       {"productId", "norva-ambervoltic"},
                        {"component", component},  {"version", version},
                        {"buildId", build_id},     {"entrypoint", entrypoint}}
      .dump();
}

}  // namespace norva::testing_support
