/*
 * Computes the seeded hash byte by byte and prints the unseeded one in hex.
 */
#include "base/text/text_hash.h"

#include <cstdint>

namespace norva::base {

uint64_t fnv1a64_seeded(std::string_view bytes, uint64_t seed) {
  uint64_t hash = 0xcbf29ce484222325ull ^ seed;
  // Unsigned, so bytes from 0x80 up are not sign-extended into the high bits.
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string fnv1a64_hex(std::string_view bytes) {
  uint64_t hash = fnv1a64_seeded(bytes, 0);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, keeping leading zeros.
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<size_t>(i)] = kDigits[hash & 0xf];
  return out;
}

}  // namespace norva::base
