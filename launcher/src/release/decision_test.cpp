/*
 * Pins down how strictly a release decision is read from JSON, both as objects with keys and as
 * positional arrays. Full and minimal payloads must be read; the refusal tests then change one
 * spot of a good payload and look for a fragment of the error text. As each case differs from
 * readable text in one place, a refusal can be traced to that change.
 */
#include "launcher/src/release/decision.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::launcher {
namespace {

const std::string kRequest =
    R"({"productId":"norva-ambervoltic","component":"client","platform":"windows","arch":"x86_64",)"
    R"("channel":"beta","currentVersion":"1.4.0","buildId":"b140","installationId":"install_x"})";
const std::string kArtifact =
    R"({"version":"1.5.0","buildId":"b150","url":"https://cdn.example/b150.zip",)"
    R"("sha256":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff","sizeBytes":42})";
const std::string kPolicy =
    R"({"key":"beta","revision":7,"mode":"rollout","enabled":true,"latestVersion":"1.5.0",)"
    R"("minimumVersion":"1.0.0","rolloutBasisPoints":10000,"requireExactBuild":false,)"
    R"("requireClientMetadata":false,"allowNewerVersions":true,"offlineGraceSeconds":86400,"mandatoryAfter":null})";
// The base text of the keyed tests. It fills "updateArtifact" and sets "fallbackArtifact" to null,
// so one read covers both states of an optional artifact.
const std::string kPayload =
    R"({"schemaVersion":1,"issuedAt":"2025-01-01T00:00:00Z","validUntil":"2025-01-02T00:00:00Z",)"
    R"("offlineValidUntil":"2025-01-08T00:00:00Z","request":)" +
    kRequest + R"(,"policy":)" + kPolicy +
    R"(,"decision":"update_available","reason":"newer build","allowed":true,"enforced":false,"rolloutBucket":17,)"
    R"("updateArtifact":)" +
    kArtifact + R"(,"fallbackArtifact":null})";

// Replaces the first occurrence only. A pattern that is not found fails the test, because the
// unchanged text would otherwise be read in place of the intended case.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The span only borrows the text during the call; the payload keeps its strings in std::string
// members, so it may outlive the text.
base::Result<DecisionPayload> read(std::string_view text) {
  return read_decision_payload({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(DecisionPayload, ReadsEveryField) {
  auto d = read(kPayload);
  ASSERT_TRUE(d) << d.error().to_string();
  // The request is flat in JSON, yet productId ends up in the nested identity while installationId
  // is a direct member of the request.
  EXPECT_EQ(d->request.identity.productId, "norva-ambervoltic");
  EXPECT_EQ(d->request.installationId, "install_x");
  ASSERT_TRUE(d->policy);
  EXPECT_EQ(d->policy->revision, 7u);
  EXPECT_EQ(d->policy->offlineGraceSeconds, 86400u);
  EXPECT_FALSE(d->policy->mandatoryAfter);
  EXPECT_EQ(d->decision, "update_available");
  EXPECT_EQ(d->rolloutBucket, 17);
  ASSERT_TRUE(d->updateArtifact);
  EXPECT_EQ(d->updateArtifact->sizeBytes, 42u);
  EXPECT_FALSE(d->fallbackArtifact);
}

TEST(DecisionPayload, OptionalKeysMayBeLeftOutOrNull) {
  // The times are "a", "b" and "c" and still read, so the reader does not check their format;
  // whoever uses the times has to parse them.
  const std::string minimal =
      R"({"schemaVersion":1,"issuedAt":"a","validUntil":"b","offlineValidUntil":"c","request":)" + kRequest +
      R"(,"decision":"allow","reason":"","allowed":true,"enforced":false})";
  auto left_out = read(minimal);
  ASSERT_TRUE(left_out) << left_out.error().to_string();
  EXPECT_FALSE(left_out->policy || left_out->rolloutBucket || left_out->updateArtifact || left_out->fallbackArtifact);
  // Puts the four optional keys in front of "allowed" as nulls, which also shows that the keys
  // need not follow the order of the record.
  auto nulls = read(replaced(minimal, R"("allowed")",
                             R"("policy":null,"rolloutBucket":null,"updateArtifact":null,"fallbackArtifact":null,)"
                             R"("allowed")"));
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  // An absent key and a null must give equal payloads, so later code cannot tell them apart.
  EXPECT_EQ(*nulls, *left_out);
  // White space after the value is accepted, unlike the second value refused in ReaderRefusals.
  EXPECT_TRUE(read(kPayload + "\n"));
}

TEST(DecisionPayload, PositionalForms) {
  const std::string artifact_array =
      R"(["1.5.0","b150","https://cdn.example/b.zip",")" + std::string(64, 'a') + R"(",42])";
  const std::string policy_array = R"(["k",1,"m",true,"1.5.0","1.0.0",5,false,false,true,60,null])";
  // Thirteen elements in the order of the record's field list. The request stays an object with
  // keys, so the two forms may be mixed within one payload.
  const std::string positional = R"([1,"a","b","c",)" + kRequest + "," + policy_array +
                                 R"(,"allow","r",true,false,null,)" + artifact_array + ",null]";
  auto d = read(positional);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->policy->offlineGraceSeconds, 60u);
  EXPECT_EQ(d->updateArtifact->url, "https://cdn.example/b.zip");

  // In an array even an optional last element must be written out: dropping the final null leaves
  // 12 elements and is refused, though the same key could be left out of an object. One element
  // too many is reported as trailing.
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {replaced(positional, artifact_array + ",null]", artifact_array + "]"),
       "expected struct DecisionPayload with 13 elements"},
      {replaced(positional, ",true,60,null]", ",true,60]"), "expected struct PolicySummary with 12 elements"},
      {replaced(positional, R"(",42])", R"("])"), "expected struct UpdateArtifact with 5 elements"},
      {replaced(positional, artifact_array + ",null]", artifact_array + ",null,null]"), "trailing"},
  };
  for (const Case& c : cases) {
    auto refused = read(c.text);
    ASSERT_FALSE(refused) << c.expected;
    EXPECT_NE(refused.error().to_string().find(c.expected), std::string::npos) << refused.error().to_string();
  }
}

TEST(DecisionPayload, ReaderRefusals) {
  // The values sit just past what a field takes: 65536 is one more than a uint16_t holds, and 1.0
  // is refused for an integer although it is whole. A repeated key is refused even when its first
  // value was null.
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"key in other case", replaced(kPayload, R"("allowed")", R"("Allowed")"), "unknown field `Allowed`"},
      {"extra key", replaced(kPayload, R"("reason")", R"("extra":1,"reason")"), "unknown field `extra`"},
      {"repeated key", replaced(kPayload, R"("reason")", R"("allowed":true,"reason")"), "duplicate field `allowed`"},
      {"null then object", replaced(kPayload, R"("updateArtifact")", R"("updateArtifact":null,"updateArtifact")"),
       "duplicate field `updateArtifact`"},
      {"missing key", replaced(kPayload, R"("reason":"newer build",)", ""), "missing field `reason`"},
      {"rolloutBucket beyond 16 bits", replaced(kPayload, R"("rolloutBucket":17)", R"("rolloutBucket":65536)"),
       "invalid value"},
      {"negative schemaVersion", replaced(kPayload, R"("schemaVersion":1)", R"("schemaVersion":-1)"), "invalid"},
      {"sizeBytes with a fraction", replaced(kPayload, R"("sizeBytes":42)", R"("sizeBytes":1.0)"), "invalid type"},
      {"null for a required key", replaced(kPayload, R"("allowed":true)", R"("allowed":null)"), "invalid type"},
      {"extra key in the artifact", replaced(kPayload, R"("sizeBytes":42)", R"("sizeBytes":42,"x":1)"),
       "unknown field `x`"},
      {"extra key in the request",
       replaced(kPayload, R"("installationId":"install_x")", R"("installationId":"install_x","x":1)"),
       "unknown field `x`"},
      {"second value", kPayload + " {}", "trailing"},
      {"not JSON", "allow", "expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = read(c.text);
    // Must be an ASSERT, since the next line reads the error, which exists only when the read
    // failed.
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().to_string().find(c.expected), std::string::npos) << d.error().to_string();
  }
}

}  // namespace
}  // namespace norva::launcher
