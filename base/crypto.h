// Hashes and encodings over libsodium: SHA-256/512 (streaming, lowercase
// hex), standard base64, strict unpadded base64url, random bytes.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norva::base {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

class Sha256 {
 public:
  Sha256();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view text);
  Sha256Digest finish();  // the hasher starts over afterwards

 private:
  crypto_hash_sha256_state state_;
};

class Sha512 {
 public:
  Sha512();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view text);
  Sha512Digest finish();

 private:
  crypto_hash_sha512_state state_;
};

std::string sha256_hex(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);

std::string to_hex(std::span<const uint8_t> bytes);  // lowercase

// Standard alphabet with padding.
std::string base64_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet without padding. Decoding is strict: no "=", nothing
// outside the alphabet, no length with remainder 1 mod 4, and the unused
// bits of the last character must be zero.
std::string base64url_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

// Bytes from the system's cryptographic generator.
void random_bytes(std::span<uint8_t> out);

}  // namespace norva::base
