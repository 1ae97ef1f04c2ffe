/*
 * Checks the hashes and encodings against fixed strings, and the random identifiers by their form,
 * since their content cannot be predicted. Streaming digests must equal the one-shot ones, and
 * decoders are checked on what the encoders produce.
 */
#include "base/crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto/token.h"
#include "base/text/text_hash.h"

namespace norva::base {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Sha, KnownDigestsAndStreamingAgree) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha512_hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  Sha256 streaming;
  streaming.update("a");
  // An empty piece in the middle must leave the digest unchanged.
  streaming.update("");
  streaming.update("bc");
  EXPECT_EQ(to_hex(streaming.finish()), sha256_hex("abc"));
  Sha512 streaming512;
  streaming512.update("ab");
  streaming512.update("c");
  EXPECT_EQ(to_hex(streaming512.finish()), sha512_hex("abc"));
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64_encode(bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(bytes("fo")), "Zm8=");
  EXPECT_EQ(base64_decode("Zm8="), bytes("fo"));
  // These bytes split into the six-bit values 62, 63 and 60, so the case covers both characters in
  // which the standard and URL-safe alphabets differ.
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xfb, 0xff}), "+/8=");
  EXPECT_FALSE(base64_decode("Zm8"));
  // The first four characters decode on their own; the "x" after the padding is caught by the
  // check that the whole text was consumed.
  EXPECT_FALSE(base64_decode("Zm8=x"));
}

TEST(Base64Url, StrictDecoding) {
  EXPECT_EQ(base64url_encode(std::vector<uint8_t>{0xfb, 0xff}), "-_8");
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},       {"Zm9vYmFy", true}, {"Zm8", true},   {"-_8", true},
      {"Zm8=", false},  // padding
      {"+/8", false},   // standard alphabet
      {"Zm9vY", false}, // length 1 mod 4
      {"Zm9", false},   // "9" leaves non-zero unused bits
      {"Zm8 ", false},  {"Zm\n8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(base64url_decode("Zm9vYmFy"), bytes("foobar"));
}

TEST(Tokens, RandomTokenForm) {
  std::string token = new_random_token("boot");
  // Five characters of "boot_" and 32 for the 24 random bytes, four for each three.
  ASSERT_EQ(token.size(), 37u);
  EXPECT_EQ(token.substr(0, 5), "boot_");
  auto decoded = base64url_decode(token.substr(5));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 24u);
  EXPECT_NE(new_random_token("boot"), token);
}

TEST(Tokens, PrefixedIdForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string id = new_prefixed_id("evt");
    // Four characters of "evt_" and two hex digits for each of the 16 bytes.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.substr(0, 4), "evt_");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    seen.insert(id);
  }
  // A repeated id would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 16u);
}

TEST(TextHash, Fnv1a64) {
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a64_hex("foobar"), "85944171f73967e8");
  // A value below 2^60 keeps its leading zero.
  bool found = false;
  // About one hash in sixteen starts with a zero digit, so the search normally ends after a few
  // rounds; the length is checked on each value until then.
  for (int i = 0; i < 100000 && !found; ++i) {
    std::string h = fnv1a64_hex(std::to_string(i));
    ASSERT_EQ(h.size(), 16u);
    found = h[0] == '0';
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace norva::base
