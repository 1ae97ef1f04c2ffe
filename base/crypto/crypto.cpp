/*
 * Hashing and text encodings over two back ends: SHA-256 runs on CNG under Windows and on
 * libcrypto elsewhere, hidden behind Sha256::State, while SHA-512 and base64 run on libsodium. A
 * hasher is started by its constructor, fed by update and restarted by finish, so one object can
 * hash several messages in turn. The one-shot hex functions feed a local hasher and pass its
 * digest to to_hex. The Sha512 constructor and the shared encode and decode helpers call
 * ensure_sodium before anything else of libsodium.
 */
#include "base/crypto/crypto.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include "platform/random.h"

namespace norva::base {
namespace {

const uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

std::string encode(std::span<const uint8_t> bytes, int variant) {
  ensure_sodium();
  // The length from libsodium counts a terminating NUL: two bytes in the padded variant need 5,
  // four characters and the NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text, int variant) {
  ensure_sodium();
  // Four characters give three bytes, and the extra 3 cover a tail that the division drops: 7
  // unpadded characters get 7 / 4 * 3 + 3 = 6 bytes of room for the 5 they decode to.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, variant) != 0)
    return std::nullopt;
  // Given an end pointer, libsodium stops at a character it cannot use and may still report
  // success, so the text counts as decoded only when all of it was consumed.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

void ensure_sodium() {
  // A function-local static is initialised once even when several threads arrive together.
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

// A hash the library cannot start or feed is a broken installation, not a
// condition callers could handle: like a failed sodium_init, it aborts.
#ifdef _WIN32
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  void start() {
    // One provider handle serves all hashers and stays open until the process ends.
    static const BCRYPT_ALG_HANDLE algorithm = [] {
      BCRYPT_ALG_HANDLE handle = nullptr;
      if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
      return handle;
    }();
    // This overwrites the handle without releasing it, so start may run only while hash is null:
    // after construction or after end.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
  }
  void add(const uint8_t* data, size_t size) {
    while (size > 0) {
      // CNG takes the length as a 32-bit ULONG, so larger input goes in pieces of at most 1 GiB:
      // 2.5 GiB is fed as 1, 1 and 0.5.
      const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
      if (!BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data), chunk, 0))) std::abort();
      data += chunk;
      size -= chunk;
    }
  }
  void end(Sha256Digest& digest) {
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) std::abort();
    // A finished hash object takes no more data and is destroyed here; the null left behind keeps
    // the destructor from destroying it again.
    BCryptDestroyHash(std::exchange(hash, nullptr));
  }
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};
#else
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  void start() {
    // The context is allocated once and reused, since initialising it again begins a new message.
    if (context == nullptr) context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) std::abort();
  }
  void add(const uint8_t* data, size_t size) {
    if (EVP_DigestUpdate(context, data, size) != 1) std::abort();
  }
  void end(Sha256Digest& digest) {
    if (EVP_DigestFinal_ex(context, digest.data(), nullptr) != 1) std::abort();
  }
  ~State() { EVP_MD_CTX_free(context); }
};
#endif

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->start(); }
// The move operations and the destructor are defined here because unique_ptr needs the complete
// State to delete it. A moved-from hasher has no state and must be assigned again before update or
// finish.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;
void Sha256::update(std::span<const uint8_t> bytes) { state_->add(bytes.data(), bytes.size()); }
void Sha256::update(std::string_view text) { state_->add(bytes_of(text), text.size()); }
Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  state_->end(digest);
  // On Windows end leaves no live hash object, so the restart has to happen before the next
  // update.
  state_->start();
  return digest;
}

Sha512::Sha512() {
  ensure_sodium();
  crypto_hash_sha512_init(&state_);
}
void Sha512::update(std::span<const uint8_t> bytes) { crypto_hash_sha512_update(&state_, bytes.data(), bytes.size()); }
void Sha512::update(std::string_view text) { crypto_hash_sha512_update(&state_, bytes_of(text), text.size()); }
Sha512Digest Sha512::finish() {
  Sha512Digest digest{};
  crypto_hash_sha512_final(&state_, digest.data());
  crypto_hash_sha512_init(&state_);
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return to_hex(hasher.finish());
}

std::string sha512_hex(std::string_view bytes) {
  Sha512 hasher;
  hasher.update(bytes);
  return to_hex(hasher.finish());
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::span<const uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text) {
  // libsodium refuses padding, foreign characters and non-zero trailing bits
  // in this variant; a length of 1 mod 4 cannot encode whole bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

void random_bytes(std::span<uint8_t> out) {
  platform::fill_random(std::as_writable_bytes(out));
}

}  // namespace norva::base
