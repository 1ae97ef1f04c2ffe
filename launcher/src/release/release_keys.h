// The release-signing keys this launcher trusts, compiled in, and the strict
// Ed25519 verification of a signature under one of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norva::launcher {

// A checked Ed25519 public key: a canonical encoding of a curve point that
// does not have small order. libsodium decodes the point again on each
// verification, so only the 32 bytes are kept.
struct ReleasePublicKey {
  std::array<uint8_t, 32> bytes{};
  bool operator==(const ReleasePublicKey&) const = default;
};

// Key id (compared byte for byte) to key.
using TrustedReleaseKeys = std::map<std::string, ReleasePublicKey, std::less<>>;

// The map with the single compiled-in key, or one error text.
base::Result<TrustedReleaseKeys> load_release_public_key();

// The checks of the load for any key text: unpadded base64url (blanks at both
// ends ignored), 32 bytes, a point, not of small order.
base::Result<ReleasePublicKey> decode_release_public_key(std::string_view text);

// Strict Ed25519 (RFC 8032): S below L, no small-order R or key, canonical
// encodings, the equation without the cofactor.
bool verify_release_signature(const ReleasePublicKey& key, std::span<const uint8_t> message,
                              std::span<const uint8_t, 64> signature);

}  // namespace norva::launcher
