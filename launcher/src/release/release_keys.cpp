#include "launcher/src/release/release_keys.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "base/crypto/crypto.h"
#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using PointBytes = std::array<uint8_t, 32>;

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// y, the low 255 bits, must lie below p = 2^255 - 19.
bool y_is_canonical(const PointBytes& p) {
  if ((p[31] & 0x7f) != 0x7f) return true;
  if (!std::all_of(p.begin() + 1, p.begin() + 31, [](uint8_t b) { return b == 0xff; })) return true;
  return p[0] < 0xed;
}

// x = 0 only for y = 1 and y = p - 1; RFC 8032 refuses those with the sign
// bit of x set.
bool negative_zero_x(const PointBytes& p) {
  if ((p[31] & 0x80) == 0) return false;
  PointBytes y = p;
  y[31] &= 0x7f;
  PointBytes one{};
  one[0] = 0x01;
  PointBytes minus_one;
  minus_one.fill(0xff);
  minus_one[0] = 0xec;
  minus_one[31] = 0x7f;
  return y == one || y == minus_one;
}

// RFC 8032 point decoding: canonical y, a square root for x, and the sign
// rule. libsodium's point addition decodes its inputs with the curve checks.
bool decodes_as_point(const PointBytes& p) {
  if (!y_is_canonical(p) || negative_zero_x(p)) return false;
  PointBytes sum;
  return crypto_core_ed25519_add(sum.data(), p.data(), p.data()) == 0;
}

// [8]P is the identity exactly for the points of small order.
bool has_small_order(const PointBytes& p) {
  PointBytes multiple = p;
  for (int doubling = 0; doubling < 3; ++doubling) {
    PointBytes twice;
    if (crypto_core_ed25519_add(twice.data(), multiple.data(), multiple.data()) != 0) return true;
    multiple = twice;
  }
  PointBytes identity{};
  identity[0] = 0x01;
  return multiple == identity;
}

}  // namespace

base::Result<ReleasePublicKey> decode_release_public_key(std::string_view text) {
  base::ensure_sodium();
  auto bytes = base::base64url_decode(trim_blanks(text));
  if (!bytes) return base::fail("chave publica de release nao esta em base64url");
  if (bytes->size() != 32) return base::fail("chave publica Ed25519 deve ter 32 bytes");
  ReleasePublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  if (!decodes_as_point(key.bytes)) return base::fail("chave publica Ed25519 invalida");
  if (has_small_order(key.bytes)) return base::fail("chave publica Ed25519 fraca recusada");
  return key;
}

base::Result<TrustedReleaseKeys> load_release_public_key() {
  auto key = decode_release_public_key(config::kReleasePublicKey);
  if (!key) return std::unexpected(std::move(key.error()));
  return TrustedReleaseKeys{{config::kReleaseKeyId, *key}};
}

bool verify_release_signature(const ReleasePublicKey& key, std::span<const uint8_t> message,
                              std::span<const uint8_t, 64> signature) {
  base::ensure_sodium();
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = message.empty() ? &kNothing : message.data();
  // libsodium's verifier is the strict one: it refuses S >= L, small-order R
  // and keys, non-canonical keys, and checks [S]B = R + [k]A without the
  // cofactor by comparing encodings.
  return crypto_sign_verify_detached(signature.data(), bytes, message.size(), key.bytes.data()) == 0;
}

}  // namespace norva::launcher
