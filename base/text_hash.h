#pragma once

#include <string>
#include <string_view>

namespace norva::base {

// FNV-1a, 64 bits, as 16 lowercase hex digits: a short stable fingerprint.
std::string fnv1a64_hex(std::string_view bytes);

}  // namespace norva::base
