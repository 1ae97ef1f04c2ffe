/*
 * Turns the raw name bytes of a ZIP entry into UTF-8. The entry's flags choose between repairing
 * UTF-8 and mapping code page 437 through a table, and a Unicode path extra field may then replace
 * the result, provided its checksum fits the raw bytes.
 */
#include "base/zip/zip_name.h"

#include <zlib.h>

#include "base/net/url.h"
#include "base/zip/zip.h"

namespace norva::base {
namespace {

// 0x80..0xFF of code page 437, as UTF-8.
// clang-format off
constexpr const char* kCp437High[128] = {
    "\xC3\x87", "\xC3\xBC", "\xC3\xA9", "\xC3\xA2", "\xC3\xA4", "\xC3\xA0", "\xC3\xA5", "\xC3\xA7",
    "\xC3\xAA", "\xC3\xAB", "\xC3\xA8", "\xC3\xAF", "\xC3\xAE", "\xC3\xAC", "\xC3\x84", "\xC3\x85",
    "\xC3\x89", "\xC3\xA6", "\xC3\x86", "\xC3\xB4", "\xC3\xB6", "\xC3\xB2", "\xC3\xBB", "\xC3\xB9",
    "\xC3\xBF", "\xC3\x96", "\xC3\x9C", "\xC2\xA2", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA7", "\xC6\x92",
    "\xC3\xA1", "\xC3\xAD", "\xC3\xB3", "\xC3\xBA", "\xC3\xB1", "\xC3\x91", "\xC2\xAA", "\xC2\xBA",
    "\xC2\xBF", "\xE2\x8C\x90", "\xC2\xAC", "\xC2\xBD", "\xC2\xBC", "\xC2\xA1", "\xC2\xAB", "\xC2\xBB",
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x94\x82", "\xE2\x94\xA4", "\xE2\x95\xA1", "\xE2\x95\xA2", "\xE2\x95\x96",
    "\xE2\x95\x95", "\xE2\x95\xA3", "\xE2\x95\x91", "\xE2\x95\x97", "\xE2\x95\x9D", "\xE2\x95\x9C", "\xE2\x95\x9B", "\xE2\x94\x90",
    "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\xAC", "\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x95\x9E", "\xE2\x95\x9F",
    "\xE2\x95\x9A", "\xE2\x95\x94", "\xE2\x95\xA9", "\xE2\x95\xA6", "\xE2\x95\xA0", "\xE2\x95\x90", "\xE2\x95\xAC", "\xE2\x95\xA7",
    "\xE2\x95\xA8", "\xE2\x95\xA4", "\xE2\x95\xA5", "\xE2\x95\x99", "\xE2\x95\x98", "\xE2\x95\x92", "\xE2\x95\x93", "\xE2\x95\xAB",
    "\xE2\x95\xAA", "\xE2\x94\x98", "\xE2\x94\x8C", "\xE2\x96\x88", "\xE2\x96\x84", "\xE2\x96\x8C", "\xE2\x96\x90", "\xE2\x96\x80",
    "\xCE\xB1", "\xC3\x9F", "\xCE\x93", "\xCF\x80", "\xCE\xA3", "\xCF\x83", "\xC2\xB5", "\xCF\x84",
    "\xCE\xA6", "\xCE\x98", "\xCE\xA9", "\xCE\xB4", "\xE2\x88\x9E", "\xCF\x86", "\xCE\xB5", "\xE2\x88\xA9",
    "\xE2\x89\xA1", "\xC2\xB1", "\xE2\x89\xA5", "\xE2\x89\xA4", "\xE2\x8C\xA0", "\xE2\x8C\xA1", "\xC3\xB7", "\xE2\x89\x88",
    "\xC2\xB0", "\xE2\x88\x99", "\xC2\xB7", "\xE2\x88\x9A", "\xE2\x81\xBF", "\xC2\xB2", "\xE2\x96\xA0", "\xC2\xA0",
};
// clang-format on

uint32_t crc_of(std::string_view bytes) {
  // Called with a null buffer, crc32_z returns the initial value for a checksum; the outer call
  // then runs over the bytes.
  return static_cast<uint32_t>(
      ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string decode_cp437(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // The table starts at 0x80, so byte 0x82 reads index 2 and appends C3 A9. High bytes become
      // two or three bytes, which lets the output outgrow the reserved size.
      out += kCp437High[b - 0x80];
    }
  }
  return out;
}

Result<std::string> decode_zip_entry_name(std::string_view raw, uint16_t flags,
                                          const std::vector<zip_format::ExtraField>& extras) {
  std::string name = (flags & kZipFlagUtf8) ? to_valid_utf8(raw) : decode_cp437(raw);
  for (const auto& field : extras) {
    if (field.id != zip_format::kUnicodePathExtraId) continue;
    // One version byte and a four-byte CRC-32 come before the path; the size must be known before
    // either is read.
    if (field.data.size() < 5) return fail(zip_format::invalid_archive("Unicode path extra field is truncated"));
    // Other versions are unknown to us and leave the stored name in force.
    if (field.data[0] != 1) continue;
    // The checksum covers the name as stored, not its decoded form. A mismatch means that the name
    // was changed without the field, and it fails the entry instead of falling back to the stored
    // name.
    if (zip_format::le32(field.data, 1) != crc_of(raw))
      return fail(zip_format::invalid_archive("Unicode path extra field does not match the entry name"));
    // The path is read as UTF-8 whatever the flags say. The loop goes on, so of several matching
    // fields the last one wins.
    name = to_valid_utf8(field.data.substr(5));
  }
  return name;
}

}  // namespace norva::base
