#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::base {

// FNV-1a, 64 bits, as 16 lowercase hex digits: a short stable fingerprint.
std::string fnv1a64_hex(std::string_view bytes);

// FNV-1a, 64 bits, starting from the standard offset basis XOR `seed`.
uint64_t fnv1a64_seeded(std::string_view bytes, uint64_t seed);

}  // namespace norva::base
