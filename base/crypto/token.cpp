/*
 * Builds identifiers from a prefix, an underscore and fresh random bytes as text; 24 bytes divide
 * evenly into groups of three, so the token has no partial base64url group.
 */
#include "base/crypto/token.h"

#include <array>
#include <cstdint>

#include "base/crypto/crypto.h"

namespace norva::base {

std::string new_random_token(std::string_view prefix) {
  std::array<uint8_t, 24> bytes{};
  random_bytes(bytes);
  std::string token(prefix);
  token += '_';
  token += base64url_encode(bytes);
  return token;
}

std::string new_prefixed_id(std::string_view prefix) {
  std::array<uint8_t, 16> bytes{};
  random_bytes(bytes);
  std::string id(prefix);
  id += '_';
  id += to_hex(bytes);
  return id;
}

}  // namespace norva::base
