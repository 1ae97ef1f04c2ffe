/*
 * Pins the release policy's accepted values, its limits and the order of its checks. Table cases
 * start from a good decision, artifact or envelope, change it, and compare the outcome with an
 * exact error text, where nullptr means success. Many cases carry a second, later fault on
 * purpose, so swapping two checks changes the reported text and fails the test. The envelope tests
 * sign their own payloads with a key pair built from a fixed seed, so they run the whole path from
 * base64url text to checked decision.
 */
#include "launcher/src/release/policy.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/time/clock.h"

namespace norva::launcher {
namespace {

using Bytes = std::vector<uint8_t>;

// A malformed time fails the test with its text shown, then yields a default instant so that the
// case can run on without reading an empty result.
base::Instant at(std::string_view text) {
  auto instant = base::parse_rfc3339(text);
  EXPECT_TRUE(instant) << text;
  return instant.value_or(base::Instant{});
}

// Serves both as the request echoed in good_decision and as the one expected by the checks; a case
// that wants a mismatch changes one of the two.
ReleaseRequest expected_request() { return {build_release_identity(), "1.4.0", "b140", "install_x"}; }

UpdateArtifact good_artifact() { return {"1.5.0", "b150", "https://cdn.example/b150.zip", std::string(64, 'a'), 42}; }

// Issued at midnight, one day online, a week offline.
DecisionPayload good_decision() {
  DecisionPayload d;
  d.schemaVersion = 1;
  d.issuedAt = "2025-01-01T00:00:00Z";
  d.validUntil = "2025-01-02T00:00:00Z";
  d.offlineValidUntil = "2025-01-08T00:00:00Z";
  d.request = expected_request();
  d.decision = "update_available";
  d.reason = "newer build";
  // With allowed already true, a case needs to set only enforced to make the decision
  // contradictory.
  d.allowed = true;
  d.updateArtifact = good_artifact();
  return d;
}

// Twelve hours after issuedAt, inside both the online and the offline window, so cases that use it
// with the good times fail for reasons other than the clock.
const char* const kNoon = "2025-01-01T12:00:00Z";

// Takes the expected error text, or nullptr for success.
void expect_outcome(const base::Result<void>& result, const char* expected) {
  if (expected == nullptr) {
    EXPECT_TRUE(result) << result.error().to_string();
  } else {
    ASSERT_FALSE(result);
    // One level means that the policy added no context of its own; callers are the ones who add
    // it.
    EXPECT_EQ(result.error().levels().size(), 1u);
    EXPECT_EQ(result.error().to_string(), expected);
  }
}

// ---------------------------------------------------------------- decision

struct DecisionCase {
  const char* name;
  // Gets the decision and the expected request, so a case can alter the echo, the question, or
  // both alike. Changing both gets past the equality check and reaches the checks behind it.
  std::function<void(DecisionPayload&, ReleaseRequest&)> change;
  // The time handed to the validation; the system clock plays no part in these cases.
  const char* now;
  bool offline;
  const char* expected;  // nullptr: passes
};

const char* const kClock = "issuedAt da resposta de release esta mais de 5 minutos a frente do relogio local";
const char* const kWindow = "janela de validade da resposta e inconsistente";
const char* const kOfflineWindow = "janela offline excede o limite de seguranca";
const char* const kOnlineExpired = "resposta online de release expirou";
const char* const kCacheExpired = "cache de release expirou; conexao ao control plane e obrigatoria";
const char* const kContradiction = "resposta de release contraditoria";
const char* const kNoArtifact = "decisao de atualizacao sem artefato";

// The lambda copies the three pointers, not the texts, so the arguments must outlive the table.
// String literals do.
auto set_times(const char* issued, const char* valid, const char* offline) {
  return [=](DecisionPayload& d, ReleaseRequest&) {
    d.issuedAt = issued;
    d.validUntil = valid;
    d.offlineValidUntil = offline;
  };
}

// Rows follow the order of the checks: schema, request, product, version, times, kind, flags,
// artifacts. Limits come in pairs, one value on the limit and one just past it: at 23:55:00 an
// issuedAt of midnight is exactly 300 s ahead and passes, at 23:54:59 it is 301 s ahead and fails.
// A new check needs a row whose later fields are faulty too, or its place in the order stays
// untested.
const DecisionCase kDecisionCases[] = {
    {"good online", [](auto&, auto&) {}, kNoon, false, nullptr},
    {"good offline", [](auto&, auto&) {}, kNoon, true, nullptr},
    {"schema 2 wins over every other fault",
     [](DecisionPayload& d, ReleaseRequest&) {
       // Schema, request, time and kind are all wrong here, and only the schema may be reported.
       d.schemaVersion = 2;
       d.request.installationId = "other";
       d.validUntil = "never";
       d.decision = "x";
     },
     kNoon, false, "schema do payload de release desconhecido"},
    {"installationId differs in case only",
     [](DecisionPayload& d, ReleaseRequest&) { d.request.installationId = "Install_x"; }, kNoon, false,
     "resposta de release pertence a outra instalacao ou build"},
    {"another component", [](DecisionPayload& d, ReleaseRequest&) { d.request.identity.component = "launcher"; }, kNoon,
     false, "resposta de release pertence a outra instalacao ou build"},
    {"another buildId expected", [](DecisionPayload&, ReleaseRequest& r) { r.buildId = "b141"; }, kNoon, false,
     "resposta de release pertence a outra instalacao ou build"},
    {"another product asked and echoed",
     [](DecisionPayload& d, ReleaseRequest& r) { d.request.identity.productId = r.identity.productId = "other"; },
     kNoon, false, "resposta pertence a outro produto"},
    {"current version not semver",
     [](DecisionPayload& d, ReleaseRequest& r) { d.request.currentVersion = r.currentVersion = "1.4"; }, kNoon, false,
     "versao corrente invalida na resposta"},
    {"issuedAt malformed", set_times("2025-01-01 00:00:00Z", "x", "y"), kNoon, false,
     "issuedAt nao e uma data RFC3339 valida"},
    {"validUntil a date alone", set_times("2025-01-01T00:00:00Z", "2025-01-02", "later"), kNoon, false,
     "validUntil nao e uma data RFC3339 valida"},
    {"offlineValidUntil malformed", set_times("2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "2025-01-08T00:00Z"),
     kNoon, false, "offlineValidUntil nao e uma data RFC3339 valida"},
    {"issuedAt exactly 300 s ahead", [](auto&, auto&) {}, "2024-12-31T23:55:00Z", false, nullptr},
    {"issuedAt 301 s ahead", [](auto&, auto&) {}, "2024-12-31T23:54:59Z", false, kClock},
    {"issuedAt a millisecond past 300 s",
     set_times("2025-01-01T00:00:00.001Z", "2025-01-02T00:00:00Z", "2025-01-08T00:00:00Z"), "2024-12-31T23:55:00Z",
     false, kClock},
    {"issuedAt with an offset, same instant",
     set_times("2025-01-01T02:00:00+02:00", "2025-01-02T00:00:00Z", "2025-01-08T00:00:00Z"), "2024-12-31T23:55:00Z",
     false, nullptr},
    {"issuedAt with an offset, a minute later",
     set_times("2025-01-01T00:00:00-00:01", "2025-01-02T00:00:01Z", "2025-01-08T00:00:00Z"), "2024-12-31T23:55:00Z",
     false, kClock},
    {"validUntil equal to issuedAt", set_times("2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "2025-01-08T00:00:00Z"),
     "2024-12-31T23:59:00Z", false, kWindow},
    {"offlineValidUntil before validUntil",
     set_times("2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "2025-01-01T23:59:59.999Z"), kNoon, false, kWindow},
    {"offlineValidUntil equal to validUntil",
     set_times("2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "2025-01-02T00:00:00Z"), kNoon, true, nullptr},
    {"offline window exactly 8 days", set_times("2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "2025-01-09T00:00:00Z"),
     kNoon, false, nullptr},
    {"offline window 8 days and 1 s", set_times("2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "2025-01-09T00:00:01Z"),
     kNoon, false, kOfflineWindow},
    {"online window of 8 days and 1 s",
     set_times("2025-01-01T00:00:00Z", "2025-01-09T00:00:01Z", "2025-01-09T00:00:01Z"), kNoon, false, kOfflineWindow},
    {"online at validUntil", [](auto&, auto&) {}, "2025-01-02T00:00:00Z", false, nullptr},
    {"online past validUntil", [](auto&, auto&) {}, "2025-01-02T00:00:00.001Z", false, kOnlineExpired},
    {"offline past validUntil", [](auto&, auto&) {}, "2025-01-05T00:00:00Z", true, nullptr},
    {"offline at offlineValidUntil", [](auto&, auto&) {}, "2025-01-08T00:00:00Z", true, nullptr},
    {"offline past offlineValidUntil", [](auto&, auto&) {}, "2025-01-08T00:00:01Z", true, kCacheExpired},
    {"an old decision before its expiry",
     set_times("2020-01-01T00:00:00Z", "2020-01-02T00:00:00Z", "2020-01-08T00:00:00Z"), "2020-01-07T00:00:00Z", true,
     nullptr},
    {"expiry before the kind", [](DecisionPayload& d, ReleaseRequest&) { d.decision = "nonsense"; },
     "2025-01-03T00:00:00Z", false, kOnlineExpired},
    {"kind with a capital", [](DecisionPayload& d, ReleaseRequest&) { d.decision = "Allow"; }, kNoon, false,
     "decisao de release desconhecida"},
    {"allow with artifact, allowed and enforced",
     [](DecisionPayload& d, ReleaseRequest&) {
       // The artifact is present and good, which leaves the two flags as the only fault.
       d.decision = "allow";
       d.enforced = true;
     },
     kNoon, false, kContradiction},
    {"update_available, neither allowed nor enforced", [](DecisionPayload& d, ReleaseRequest&) { d.allowed = false; },
     kNoon, false, nullptr},
    {"allow, allowed false, no artifact",
     [](DecisionPayload& d, ReleaseRequest&) {
       // Shows that "allow" is tied neither to the allowed flag nor to an artifact: validation
       // checks the form of a decision, and reading the flag is left to the caller.
       d.decision = "allow";
       d.allowed = false;
       d.updateArtifact.reset();
     },
     kNoon, false, nullptr},
    {"blocked without artifact",
     [](DecisionPayload& d, ReleaseRequest&) {
       // The flags do not contradict each other here, so the check gets as far as the absent
       // artifact.
       d.decision = "blocked";
       d.allowed = false;
       d.updateArtifact.reset();
     },
     kNoon, false, kNoArtifact},
    {"update_required without artifact",
     [](DecisionPayload& d, ReleaseRequest&) {
       // allowed stays true from the good decision; the artifact is demanded whatever the flag
       // says.
       d.decision = "update_required";
       d.updateArtifact.reset();
     },
     kNoon, false, kNoArtifact},
    {"allow with only a good fallback",
     [](DecisionPayload& d, ReleaseRequest&) {
       d.decision = "allow";
       // Copied before the reset below, which would otherwise leave nothing to copy.
       d.fallbackArtifact = d.updateArtifact;
       d.updateArtifact.reset();
     },
     kNoon, false, nullptr},
    {"allow with only a faulty fallback",
     [](DecisionPayload& d, ReleaseRequest&) {
       d.decision = "allow";
       d.fallbackArtifact = d.updateArtifact;
       // A fallback is checked even when no updateArtifact exists, so "allow" does not let a
       // faulty one through.
       d.fallbackArtifact->sizeBytes = 0;
       d.updateArtifact.reset();
     },
     kNoon, false, "tamanho do artefato invalido"},
    {"both artifacts faulty",
     [](DecisionPayload& d, ReleaseRequest&) {
       // The copy is taken first, so each artifact then gets a different fault. The sha256 text
       // proves that updateArtifact is examined before the fallback, whose version is the broken
       // part.
       d.fallbackArtifact = d.updateArtifact;
       d.fallbackArtifact->version = "1";
       d.updateArtifact->sha256 = "abc";
     },
     kNoon, false, "sha256 do artefato invalido"},
};

TEST(ReleaseDecision, ChecksInOrder) {
  for (const DecisionCase& c : kDecisionCases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so one row's changes cannot leak into the next.
    DecisionPayload decision = good_decision();
    ReleaseRequest expected = expected_request();
    c.change(decision, expected);
    expect_outcome(validate_release_decision(decision, expected, at(c.now), c.offline), c.expected);
  }
}

// The good artifact stays in place for all four kinds, so none of them can fail for lack of one
// and the flags alone decide.
TEST(ReleaseDecision, BothTrueIsContradictoryForEveryKind) {
  for (const char* kind : {"allow", "blocked", "update_required", "update_available"}) {
    SCOPED_TRACE(kind);
    DecisionPayload decision = good_decision();
    decision.decision = kind;
    decision.enforced = true;
    expect_outcome(validate_release_decision(decision, expected_request(), at(kNoon), false), kContradiction);
  }
}

TEST(ReleaseDecision, ClockReadsTheSystemTime) {
  // The value ends in 123 ms to show that the remainder survives as 123000000 ns instead of being
  // cut to whole seconds.
  base::ScopedTestClock clock(1'735'689'600'123);
  EXPECT_EQ(release_clock_now(), (base::Instant{1'735'689'600, 123'000'000}));
}

// ---------------------------------------------------------------- artifact

TEST(UpdateArtifact, ChecksInOrder) {
  const char* const kUrlInvalid = "URL do artefato invalida";
  const char* const kNeedsHttps = "artefato de release exige HTTPS sem credenciais na URL";
  // Each row changes a fresh good artifact. The size rows sit on both sides of each limit: 0 fails
  // and 1 passes, 8589934592 passes and one more fails. The buildId rows show that its length is
  // limited in bytes but its characters are not, so code that builds a path from it cannot rely on
  // this check.
  struct Case {
    const char* name;
    std::function<void(UpdateArtifact&)> change;
    const char* expected;
  } cases[] = {
      {"good", [](UpdateArtifact&) {}, nullptr},
      {"version not semver, sha256 bad too",
       [](UpdateArtifact& a) {
         // Both fields are broken, and the version must be the one reported because it is checked
         // first.
         a.version = "v1.5.0";
         a.sha256 = "x";
       },
       "versao do artefato invalida"},
      {"buildId of 96 bytes", [](UpdateArtifact& a) { a.buildId = std::string(96, 'b'); }, nullptr},
      {"buildId of 97 bytes", [](UpdateArtifact& a) { a.buildId = std::string(97, 'b'); },
       "buildId do artefato invalido"},
      {"empty buildId", [](UpdateArtifact& a) { a.buildId.clear(); }, "buildId do artefato invalido"},
      {"buildId with any characters", [](UpdateArtifact& a) { a.buildId = "../b 1\xc3\xa9"; }, nullptr},
      {"sha256 upper case", [](UpdateArtifact& a) { a.sha256 = std::string(32, 'A') + std::string(32, 'F'); }, nullptr},
      {"sha256 of 63 digits", [](UpdateArtifact& a) { a.sha256.pop_back(); }, "sha256 do artefato invalido"},
      {"sha256 of 65 digits", [](UpdateArtifact& a) { a.sha256 += 'a'; }, "sha256 do artefato invalido"},
      {"sha256 with a g", [](UpdateArtifact& a) { a.sha256[10] = 'g'; }, "sha256 do artefato invalido"},
      {"size 0", [](UpdateArtifact& a) { a.sizeBytes = 0; }, "tamanho do artefato invalido"},
      {"size 1", [](UpdateArtifact& a) { a.sizeBytes = 1; }, nullptr},
      {"size 8 GiB", [](UpdateArtifact& a) { a.sizeBytes = 8589934592; }, nullptr},
      {"size 8 GiB + 1", [](UpdateArtifact& a) { a.sizeBytes = 8589934593; }, "tamanho do artefato invalido"},
      {"http", [](UpdateArtifact& a) { a.url = "http://cdn.example/b.zip"; }, kNeedsHttps},
      {"user name", [](UpdateArtifact& a) { a.url = "https://user@cdn.example/b.zip"; }, kNeedsHttps},
      {"password only", [](UpdateArtifact& a) { a.url = "https://:secret@cdn.example/b.zip"; }, kNeedsHttps},
      {"relative", [](UpdateArtifact& a) { a.url = "/b.zip"; }, kUrlInvalid},
      {"https without host", [](UpdateArtifact& a) { a.url = "https://"; }, kUrlInvalid},
      {"no URL", [](UpdateArtifact& a) { a.url = "not a url"; }, kUrlInvalid},
      {"capital scheme, port, query, fragment",
       [](UpdateArtifact& a) { a.url = "HTTPS://CDN.example:8443/b.zip?x=1#f"; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateArtifact artifact = good_artifact();
    c.change(artifact);
    expect_outcome(validate_update_artifact(artifact), c.expected);
  }
}

// ---------------------------------------------------------------- envelope

class SignedEnvelopeTest : public testing::Test {
 protected:
  // The fixed seed gives the same key pair on every run, so a failure can be repeated. Only the
  // public half goes into the trusted keys; the secret half stays in the fixture for sign.
  SignedEnvelopeTest() {
    Bytes seed(32, 0x42), public_key(32);
    crypto_sign_seed_keypair(public_key.data(), secret_.data(), seed.data());
    std::copy(public_key.begin(), public_key.end(), key_.bytes.begin());
    // Copies key_, so its bytes have to be filled in before this line.
    keys_ = {{"norva-prod-1", key_}};
  }

  // Produces a detached Ed25519 signature, 64 bytes without the message. The null argument
  // declines the length output, which is not needed for a fixed size.
  Bytes sign(std::string_view message) const {
    Bytes signature(64);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                         secret_.data());
    return signature;
  }

  // Signs the raw payload and encodes payload and signature separely afterwards, matching the
  // verifier, which decodes first and checks the decoded bytes. The payload need not be a
  // decision: tests pass broken text to get a good signature over bad content.
  SignedEnvelope envelope_for(std::string_view payload) const {
    const Bytes bytes(payload.begin(), payload.end());
    return {1, "norva-prod-1", base::base64url_encode(bytes), base::base64url_encode(sign(payload))};
  }

  // Defaults to noon and the online expiry, where a good envelope passes; only tests about expiry
  // give other values.
  base::Result<DecisionPayload> verify(const SignedEnvelope& envelope, const char* now = kNoon,
                                       bool offline = false) const {
    return verify_signed_envelope(keys_, envelope, expected_request(), at(now), offline);
  }

  // The exact bytes that get signed. Tests append blanks or fields to this text, which relies on
  // it ending with the closing brace of the object.
  const std::string payload_ = json::to_json(good_decision()).value();
  ReleasePublicKey key_;
  TrustedReleaseKeys keys_;

 private:
  // Zero until the constructor body fills it, which happens before any test can call sign.
  std::array<uint8_t, 64> secret_{};
};

TEST_F(SignedEnvelopeTest, GoodEnvelopeVerifiesOnlineAndOffline) {
  auto decision = verify(envelope_for(payload_));
  ASSERT_TRUE(decision) << decision.error().to_string();
  EXPECT_EQ(*decision, good_decision());
  // Past validUntil the flag decides.
  EXPECT_TRUE(verify(envelope_for(payload_), "2025-01-03T00:00:00Z", true));
  // Same envelope and same time as the line above. January 3 lies past validUntil on the 2nd and
  // before offlineValidUntil on the 8th, so the result turns on the flag alone.
  auto online = verify(envelope_for(payload_), "2025-01-03T00:00:00Z", false);
  ASSERT_FALSE(online);
  EXPECT_EQ(online.error().to_string(), kOnlineExpired);
}

TEST_F(SignedEnvelopeTest, StepsInOrder) {
  // A payload whose base64url text needs padding under a lenient encoder.
  std::string text = payload_;
  while (text.size() % 3 == 0) text += ' ';
  // The text length now leaves remainder 1 or 2 when divided by 3, so its unpadded base64url
  // length leaves 2 or 3 when divided by 4. The padded case below therefore adds two or one '='
  // signs, a form that a lenient decoder would take.
  const SignedEnvelope good = envelope_for(text);
  const std::string& p = good.payload;
  const std::string& s = good.signature;
  // Not a base64url character. The faulty payloads carry it as their signature, so an error about
  // the payload proves that the payload is decoded first.
  const std::string bad_sig = "!";
  const char* const kPayloadB64 = "payload de release nao esta em base64url";
  const char* const kSigB64 = "assinatura de release nao esta em base64url";
  const char* const kSigLength = "assinatura Ed25519 deve ter 64 bytes";
  const char* const kSigInvalid = "assinatura da politica de release invalida";
  // 64 bytes make 21 full groups of three, 84 characters, and one byte left over that takes 2 more
  // without padding.
  ASSERT_EQ(s.size(), 86u);

  // A signature whose S is increased by the group order L.
  Bytes s_plus_l = sign(text);
  const uint8_t kOrderL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds the two numbers byte by byte, lowest byte first, within the second half of the signature,
  // where S is stored. A sum of 0x10d stores 0x0d and carries 1 into the next byte.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += s_plus_l[32 + i] + kOrderL[i];
    s_plus_l[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  // Sizes one byte either side of 64. Both encode to well-formed base64url, so the length check
  // has to refuse them and not the decoder.
  const Bytes sig_63(63, 7);
  Bytes sig_65(65, 0);

  // Rows run from the schema to the signature itself. "AAAAA" fails because a fifth character
  // holds 6 bits, too few for a byte; "AB" fails because its 12 bits give one byte and the 4 left
  // over are not zero. The signature over the base64url text is a genuine one made over the wrong
  // bytes. S plus L satisfies the same curve equation as S, so it is refused only by a verifier
  // that also demands S below L.
  struct Case {
    const char* name;
    SignedEnvelope envelope;
    const char* expected;
  } cases[] = {
      {"schema 2 and an unknown key", {2, "other", p, s}, "schema do envelope de release desconhecido"},
      {"key id in another case", {1, "Norva-prod-1", p, s}, "assinatura usa uma chave que este launcher nao confia"},
      {"payload padded", {1, "norva-prod-1", p + std::string(4 - p.size() % 4, '='), bad_sig}, kPayloadB64},
      {"payload with +", {1, "norva-prod-1", "+" + p.substr(1), bad_sig}, kPayloadB64},
      {"payload with /", {1, "norva-prod-1", "/" + p.substr(1), bad_sig}, kPayloadB64},
      {"payload split by a line break",
       {1, "norva-prod-1", p.substr(0, 76) + "\n" + p.substr(76), bad_sig},
       kPayloadB64},
      {"payload length remainder 1", {1, "norva-prod-1", "AAAAA", bad_sig}, kPayloadB64},
      {"payload trailing bits set", {1, "norva-prod-1", "AB", bad_sig}, kPayloadB64},
      {"signature padded", {1, "norva-prod-1", p, s + "=="}, kSigB64},
      {"signature with +", {1, "norva-prod-1", p, "+" + s.substr(1)}, kSigB64},
      {"signature of 85 characters", {1, "norva-prod-1", p, s.substr(0, 85)}, kSigB64},
      {"signature of 84 characters", {1, "norva-prod-1", p, base::base64url_encode(sig_63)}, kSigLength},
      {"signature of 87 characters", {1, "norva-prod-1", p, base::base64url_encode(sig_65)}, kSigLength},
      {"empty signature", {1, "norva-prod-1", p, ""}, kSigLength},
      {"signature over the base64url text", {1, "norva-prod-1", p, base::base64url_encode(sign(p))}, kSigInvalid},
      {"S increased by L", {1, "norva-prod-1", p, base::base64url_encode(s_plus_l)}, kSigInvalid},
      {"signature of another payload", {1, "norva-prod-1", envelope_for(text + " ").payload, s}, kSigInvalid},
  };
  // A carry left over would mean that the sum did not fit in 32 bytes, and the row would then test
  // some other broken signature instead of S plus L.
  ASSERT_EQ(carry, 0u);
  // The unchanged envelope has to pass first; otherwise the rows below could fail for a reason
  // they all share.
  ASSERT_TRUE(verify(good));
  // Confirms the character counts promised by the row names: 63 bytes give 84 characters, 65 give
  // 87.
  ASSERT_EQ(base::base64url_encode(sig_63).size(), 84u);
  ASSERT_EQ(base::base64url_encode(sig_65).size(), 87u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decision = verify(c.envelope);
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error().levels().size(), 1u);
    EXPECT_EQ(decision.error().to_string(), c.expected);
  }
}

TEST_F(SignedEnvelopeTest, PayloadSizeLimit) {
  // Blanks after the JSON value keep it a valid payload.
  std::string largest = payload_;
  // Exactly the limit, which is inclusive; the envelope below adds one blank and goes over it.
  largest.resize(65536, ' ');
  EXPECT_TRUE(verify(envelope_for(largest)));
  SignedEnvelope over = envelope_for(largest + " ");
  // An undecodable signature on the oversized payload: the size error must still win, which places
  // that check before any work on the signature.
  over.signature = "!";
  auto refused = verify(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "payload de release excede o limite");
}

// These payloads are correctly signed, so the signature step lets them through and the refusal has
// to come from the reader or from the decision checks.
TEST_F(SignedEnvelopeTest, SignedPayloadThatIsNoDecision) {
  auto not_json = verify(envelope_for("not json"));
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().levels().size(), 1u);
  EXPECT_TRUE(not_json.error().to_string().starts_with("payload de release invalido: "));
  // Something must follow the prefix, so the reader's own reason is not lost when its error is
  // flattened.
  EXPECT_GT(not_json.error().to_string().size(), std::string("payload de release invalido: ").size());

  // Cuts the closing brace and appends one more field, which leaves valid JSON. An unknown field
  // is refused, so a signer that adds one breaks launchers with this reader.
  auto extra_key = verify(envelope_for(payload_.substr(0, payload_.size() - 1) + R"(,"x":1})"));
  ASSERT_FALSE(extra_key);
  EXPECT_TRUE(extra_key.error().to_string().starts_with("payload de release invalido: unknown field `x`"));

  // Well formed, signed and in time, but made out to another installation: a good signature alone
  // does not make an answer usable here.
  DecisionPayload other = good_decision();
  other.request.installationId = "install_y";
  auto refused = verify(envelope_for(json::to_json(other).value()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().levels().size(), 1u);
  EXPECT_EQ(refused.error().to_string(), "resposta de release pertence a outra instalacao ou build");
}

TEST_F(SignedEnvelopeTest, JsonFormsVerifyAlike) {
  const SignedEnvelope good = envelope_for(payload_);
  // Kept as the cached decision: written and read back, it verifies again.
  auto cached = read_signed_envelope(json::to_json(good).value());
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, good);
  EXPECT_TRUE(verify(*cached));

  // The same envelope as an array, with the values in the order schemaVersion, keyId, payload,
  // signature. Reordering the fields of the struct could therefore change how such text is read.
  auto positional = read_signed_envelope(R"([1,"norva-prod-1",")" + good.payload + R"(",")" + good.signature + R"("])");
  ASSERT_TRUE(positional) << positional.error().to_string();
  EXPECT_TRUE(verify(*positional));

  // One element short. The reader reports the expected count and does not fill the gap with a
  // default signature.
  auto three = read_signed_envelope(R"([1,"norva-prod-1",")" + good.payload + R"("])");
  ASSERT_FALSE(three);
  EXPECT_NE(three.error().to_string().find("expected struct SignedEnvelope with 4 elements"), std::string::npos);

  auto optional = json::read_record<std::optional<SignedEnvelope>>("null");
  // The outer result says that reading worked, the inner optional that there is no envelope.
  // Checking only the outer one would take null for a stored decision.
  ASSERT_TRUE(optional);
  EXPECT_FALSE(*optional);
  // Without the optional around it, null is an error and not an empty envelope.
  EXPECT_FALSE(json::read_record<SignedEnvelope>("null"));
}

}  // namespace
}  // namespace norva::launcher
