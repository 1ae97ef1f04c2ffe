/*
 * Checks the decoding of Ed25519 public keys and strict signature verification, with RFC 8032
 * vectors and with inputs built from libsodium's group arithmetic. A key is made in two ways: by
 * the decoder, which applies the load checks, or by key_of, which skips them so that the verifier
 * itself has to refuse. The tests for a shifted S, small-order points and a non-canonical key use
 * input that satisfies the signature equation, so the refusal must come from a strict rule. The
 * remaining tests pin the error of each decoding step and match the compiled-in key with the seed
 * in a PEM file.
 */
#include "launcher/src/release/release_keys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "norva/build_config.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time: an empty string gives no bytes, and a lone last digit is dropped.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Fills the key without the decoder's checks, so a test can hand the verifier a key that
// decode_release_public_key refuses. The input must not exceed 32 bytes, since std::copy does not
// look at the size of the array.
ReleasePublicKey key_of(const Bytes& bytes) {
  ReleasePublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  return key;
}

// The span has a fixed extent of 64, so the vector must hold at least 64 bytes: R in the first 32,
// S in the next 32.
bool verifies(const ReleasePublicKey& key, const Bytes& message, const Bytes& signature) {
  return verify_release_signature(key, message, std::span<const uint8_t, 64>(signature.data(), 64));
}

// RFC 8032 section 7.1.
struct Rfc8032Vector {
  const char* name;
  const char* secret;
  const char* public_key;
  std::string message;
  const char* signature;
};

// Must stay above kRfc8032, which copies it: within one source file such objects are initialised
// in the order of their definitions.
const std::string kTest1024Message =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
    "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
    "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
    "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
    "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
    "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
    "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
    "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
    "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
    "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
    "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
    "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
    "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
    "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
    "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
    "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
    "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
    "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
    "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
    "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
    "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
    "c60c905c15fc910840b94c00a0b9d0";

const Rfc8032Vector kRfc8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "5"
     "5141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "0"
     "0d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "0"
     "27beceea1ec40a"},
    {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", kTest1024Message,
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6a"
     "c"
     "00a9704a188a03"},
};

TEST(ReleaseSignature, Rfc8032VectorsVerifyAndAnyChangeFails) {
  for (const Rfc8032Vector& v : kRfc8032) {
    SCOPED_TRACE(v.name);
    const Bytes message = from_hex(v.message);
    if (std::string_view(v.name) == "TEST 1024") {
      // 2046 hex digits make 1023 bytes; this catches digits lost from the long literal.
      ASSERT_EQ(message.size(), 1023u);
    }
    const Bytes signature = from_hex(v.signature);
    // Encoding the raw bytes first sends the vector's key through the same text decoding as the
    // compiled-in key.
    auto key = decode_release_public_key(base::base64url_encode(from_hex(v.public_key)));
    ASSERT_TRUE(key) << key.error().to_string();
    EXPECT_TRUE(verifies(*key, message, signature));

    // The public key is the one the secret seed gives.
    Bytes pk(32), sk(64);
    crypto_sign_seed_keypair(pk.data(), sk.data(), from_hex(v.secret).data());
    EXPECT_EQ(pk, from_hex(v.public_key));

    Bytes altered = message;
    // For TEST 1 this turns the empty message into one zero byte, so the length alone must matter.
    altered.push_back(0);
    EXPECT_FALSE(verifies(*key, altered, signature));
    Bytes bad_signature = signature;
    // Byte 10 lies in R, so S is untouched and its range check cannot be what refuses the
    // signature.
    bad_signature[10] ^= 0x01;
    EXPECT_FALSE(verifies(*key, message, bad_signature));
  }
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
const Bytes kOrderL = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// B has order L, so S + L gives the same multiple of B as S; only the range rule for S tells the
// two signatures apart.
TEST(ReleaseSignature, SPlusOrderIsRefused) {
  const Rfc8032Vector& v = kRfc8032[0];
  const auto key = key_of(from_hex(v.public_key));
  Bytes signature = from_hex(v.signature);
  unsigned carry = 0;
  // Adds L to the S half byte by byte, lowest first. The first step is 0x5f + 0xed = 0x14c: 0x4c
  // is stored and 1 is carried into the next byte.
  for (int i = 0; i < 32; ++i) {
    carry += signature[32 + i] + kOrderL[i];
    signature[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  // The sum must fit in 32 bytes, or the stored value would not be S + L. The top bytes give 0x0b
  // + 0x10 = 0x1b, so nothing is carried out.
  ASSERT_EQ(carry, 0u);
  // A verifier that reduces S modulo L would accept this.
  EXPECT_FALSE(verifies(key, {}, signature));
}

// The equation [S]B = R + [k]A holds for these, so only the small-order rules
// refuse them.
TEST(ReleaseSignature, SmallOrderKeyAndSmallOrderRAreRefused) {
  Bytes identity(32, 0);
  // The identity is x = 0, y = 1, which encodes little-endian as 0x01 and 31 zero bytes.
  identity[0] = 0x01;
  // A and R the identity, S zero: holds for every message.
  Bytes signature = identity;
  // R keeps the first half; the 32 zero bytes appended here are S.
  signature.resize(64, 0);
  EXPECT_FALSE(verifies(key_of(identity), {'x'}, signature));

  // A = [a]B + T with T of order 2, and R = T: for odd k, R + [k]A = [k a]B.
  Bytes order_two(32, 0xff);
  // The lowest byte of p is 0xed, so 0xec makes y = p - 1. With x = 0 that is the point of order
  // 2.
  order_two[0] = 0xec;
  order_two[31] = 0x7f;
  Bytes a(32), a_b(32), mixed_key(32);
  crypto_core_ed25519_scalar_random(a.data());
  // Clamping would change the scalar, and the product k * a computed below would no longer match
  // this point.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(a_b.data(), a.data()), 0);
  ASSERT_EQ(crypto_core_ed25519_add(mixed_key.data(), a_b.data(), order_two.data()), 0);
  // k depends on the message through the hash, so one-byte messages are tried until k is odd,
  // about two attempts on average.
  for (uint8_t m = 0;; ++m) {
    Bytes hash(64), k(32), s(32);
    crypto_hash_sha512_state state;
    // k is SHA-512 over R, the key and the message, in that order, reduced modulo L. The verifier
    // derives it the same way, so another order here would give an unrelated k.
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, order_two.data(), 32);
    crypto_hash_sha512_update(&state, mixed_key.data(), 32);
    crypto_hash_sha512_update(&state, &m, 1);
    crypto_hash_sha512_final(&state, hash.data());
    crypto_core_ed25519_scalar_reduce(k.data(), hash.data());
    // For even k, [k]T is the identity; the T in R would then be left over and the equation would
    // fail by itself.
    if ((k[0] & 1) == 0) continue;
    // An ordinary S is r + k * a. R has no multiple of B here, so r is 0 and drops out.
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    // The cofactorless equation holds: [S]B equals R + [k a]B + [k]T.
    Bytes s_b(32), ka_b(32), k_a(32), rhs(32);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(s_b.data(), s.data()), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka_b.data(), k.data(), a_b.data()), 0);
    // With k odd, [k]T equals T, so adding T once completes [k]A.
    ASSERT_EQ(crypto_core_ed25519_add(k_a.data(), ka_b.data(), order_two.data()), 0);
    // T + T is the identity, so the two T parts cancel and [k a]B is left.
    ASSERT_EQ(crypto_core_ed25519_add(rhs.data(), order_two.data(), k_a.data()), 0);
    ASSERT_EQ(rhs, s_b);

    Bytes sig = order_two;
    sig.insert(sig.end(), s.begin(), s.end());
    // The [a]B part gives mixed_key a large order, so the small-order rule applies to R here and
    // not to the key.
    EXPECT_FALSE(verifies(key_of(mixed_key), {m}, sig));
    break;
  }
}

TEST(ReleaseSignature, NonCanonicalKeyIsRefused) {
  // y = p + 1 encodes the identity non-canonically; with R the identity and
  // S zero the equation holds.
  Bytes key(32, 0xff);
  // One above 0xed, the lowest byte of p, so y reduces to 1.
  key[0] = 0xee;
  key[31] = 0x7f;
  Bytes signature(64, 0);
  signature[0] = 0x01;
  EXPECT_FALSE(verifies(key_of(key), {}, signature));
}

// Builds a little-endian encoding: low_byte, thirty times rest, then top, whose highest bit is the
// sign of x. For example 0xf0, 0xff, 0x7f is p + 3, because p starts with 0xed.
Bytes point_with_y(uint8_t low_byte, uint8_t rest, uint8_t top) {
  Bytes p(32, rest);
  p[0] = low_byte;
  p[31] = top;
  return p;
}

std::string b64(const Bytes& bytes) { return base::base64url_encode(bytes); }

// Each error text belongs to one step, in the order base64url, length, point, small order, so a
// case also shows that the earlier steps let its input through.
TEST(ReleasePublicKey, DecodingStepsInOrder) {
  const std::string good = b64(from_hex(kRfc8032[0].public_key));
  // 32 bytes encode to 43 characters, or 258 bits, so the two lowest bits of the last character
  // must be zero; B has the value 1 and sets one. Appending AA gives 45 characters, and a
  // remainder of 1 modulo 4 cannot hold a whole byte. Replacing the first character by + or /
  // keeps the length, so only the alphabet is at fault.
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"blanks at both ends", " \t" + good + "\r\n", nullptr},
      {"padding", good + "=", "chave publica de release nao esta em base64url"},
      {"standard alphabet", "+" + good.substr(1), "chave publica de release nao esta em base64url"},
      {"slash", "/" + good.substr(1), "chave publica de release nao esta em base64url"},
      {"line break inside", good.substr(0, 20) + "\n" + good.substr(20),
       "chave publica de release nao esta em base64url"},
      {"length remainder 1", good + "AA", "chave publica de release nao esta em base64url"},
      {"trailing bits set", good.substr(0, 42) + "B", "chave publica de release nao esta em base64url"},
      {"empty", "", "chave publica Ed25519 deve ter 32 bytes"},
      {"31 bytes", b64(Bytes(31, 0x11)), "chave publica Ed25519 deve ter 32 bytes"},
      {"33 bytes", b64(Bytes(33, 0x11)), "chave publica Ed25519 deve ter 32 bytes"},
      {"y = 2 is no point", b64(point_with_y(0x02, 0, 0)), "chave publica Ed25519 invalida"},
      // Non-canonical y = p + 3 (y = 3 is a point of large order).
      {"y not below p", b64(point_with_y(0xf0, 0xff, 0x7f)), "chave publica Ed25519 invalida"},
      {"y = 1 with negative zero x", b64(point_with_y(0x01, 0, 0x80)), "chave publica Ed25519 invalida"},
      {"identity", b64(point_with_y(0x01, 0, 0)), "chave publica Ed25519 fraca recusada"},
      {"order 2", b64(point_with_y(0xec, 0xff, 0x7f)), "chave publica Ed25519 fraca recusada"},
      {"order 4", b64(point_with_y(0x00, 0, 0)), "chave publica Ed25519 fraca recusada"},
      // Not of small order, though outside the prime-order subgroup.
      {"mixed order", b64(point_with_y(0x03, 0, 0)), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = decode_release_public_key(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(key) << key.error().to_string();
    } else {
      // Must be an ASSERT: the next line reads the error, which exists only if decoding failed.
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().to_string(), c.error);
    }
  }
}

// The committed test signing key of the release world is the private half of
// the key that test builds trust.
TEST(ReleasePublicKey, LoadsTheCompiledInKeyOfTheReleaseWorld) {
  auto keys = load_release_public_key();
  ASSERT_TRUE(keys) << keys.error().to_string();
  ASSERT_EQ(keys->size(), 1u);
  const auto entry = keys->find(config::kReleaseKeyId);
  ASSERT_NE(entry, keys->end());

  std::ifstream pem(std::string(NORVA_SOURCE_DIR) + "/testing/release_world/test-release-key.pem");
  ASSERT_TRUE(pem);
  std::string line, body;
  bool inside = false;
  // Joins the lines between the BEGIN and END markers without their line breaks, which leaves one
  // base64 text.
  while (std::getline(pem, line)) {
    if (line.starts_with("-----BEGIN"))
      inside = true;
    else if (line.starts_with("-----END"))
      inside = false;
    else if (inside)
      body += line;
  }
  auto der = base::base64_decode(body);
  ASSERT_TRUE(der);
  // Guards the subtraction below, which would point before the buffer if the data were shorter
  // than a seed.
  ASSERT_GE(der->size(), 32u);
  Bytes pk(32), sk(64);
  // Takes the last 32 bytes as the seed. This fits a PKCS#8 Ed25519 key that ends with its private
  // key; a file with a public key appended would yield the wrong bytes.
  crypto_sign_seed_keypair(pk.data(), sk.data(), der->data() + der->size() - 32);
  EXPECT_EQ(key_of(pk), entry->second);
}

}  // namespace
}  // namespace norva::launcher
