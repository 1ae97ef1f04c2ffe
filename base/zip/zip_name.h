// Entry names of a ZIP central directory as UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/zip/zip_format.h"

namespace norva::base {

// Code page 437 as ZIP tools use it: ASCII below 0x80.
std::string decode_cp437(std::string_view raw);

// UTF-8 when flag bit 11 is set (invalid sequences become U+FFFD), else code
// page 437. A version-1 Unicode path extra field replaces the name when the
// CRC-32 it carries is that of the stored name; one that does not match, or
// is too short, refuses the archive.
Result<std::string> decode_zip_entry_name(std::string_view raw, uint16_t flags,
                                          const std::vector<zip_format::ExtraField>& extras);

}  // namespace norva::base
