// Hashes and encodings: SHA-256 over the platform's accelerated implementation
// (libcrypto on Linux, CNG on Windows), since artifacts of gigabytes go
// through it; SHA-512, standard base64, strict unpadded base64url and random
// bytes over libsodium. Hashes stream and print as lowercase hex.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norva::base {

// libsodium's process-wide set-up, once, before any call into it; a library
// that cannot start aborts the process. Repeated calls are cheap.
void ensure_sodium();

using Sha256Digest = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view text);
  Sha256Digest finish();  // the hasher starts over afterwards

 private:
  struct State;
  std::unique_ptr<State> state_;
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
