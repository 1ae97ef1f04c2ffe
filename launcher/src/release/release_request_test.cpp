/*
 * Pins the JSON form of a release request: the exact bytes written, the freedom of key order when
 * reading, and the start of the error for each kind of malformed input. The cases build on
 * sample_request and go through read_text, which parses the text and passes the value to the
 * reader.
 */
#include "launcher/src/release/release_request.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::launcher {
namespace {

// The quotes in the build id make the writer escape and the reader unescape.
ReleaseRequest sample_request() { return {build_release_identity(), "1.4.0", "build-\"7\"", "install_abc"}; }

// A parse error comes back in the same result as a refusal by the reader, so the refusal cases
// compare error texts to tell them apart.
base::Result<ReleaseRequest> read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_release_request(*value);
}

TEST(ReleaseRequest, IdentityAndWireForm) {
  const ReleaseIdentity id = build_release_identity();
  EXPECT_EQ(id, (ReleaseIdentity{"norva-ambervoltic", "client", "windows", "x86_64", "beta"}));
  EXPECT_EQ(json::to_json(sample_request()).value(),
            R"({"productId":"norva-ambervoltic","component":"client","platform":"windows","arch":"x86_64",)"
            R"("channel":"beta","currentVersion":"1.4.0","buildId":"build-\"7\"","installationId":"install_abc"})");
}

TEST(ReleaseRequest, ReaderTakesTheEightKeysInAnyOrder) {
  auto request = read_text(
      R"({ "installationId":"install_abc", "buildId":"build-\"7\"", "currentVersion":"1.4.0", "channel":"beta",
           "arch":"x86_64", "platform":"windows", "component":"client", "productId":"norva-ambervoltic" })");
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(*request, sample_request());
  // Reads back the writer's own output, so the two directions must agree on keys and escaping.
  auto round_trip = read_text(json::to_json(sample_request()).value());
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, sample_request());
}

TEST(ReleaseRequest, ReaderRefusals) {
  const std::string body = json::to_json(sample_request()).value();
  // The body without its closing brace, so that a case can append one more key and close the
  // object again.
  const std::string open = body.substr(0, body.size() - 1);
  // Only the start of each error is compared, which leaves the rest of the text free to change.
  // The number and null cases hold a single key, so the wrong type must be reported ahead of the
  // seven missing keys.
  struct Case {
    const char* name;
    std::string text;
    const char* error_start;
  } cases[] = {
      {"undeclared key", open + R"(,"extra":"x"})", "unknown field `extra`"},
      {"key in other case", open + R"(,"ProductId":"x"})", "unknown field `ProductId`"},
      {"repeated identity key", open + R"(,"channel":"beta"})", "duplicate field `channel`"},
      {"repeated other key", open + R"(,"buildId":"b"})", "duplicate field `buildId`"},
      {"missing identity key",
       R"({"productId":"p","component":"c","platform":"w","arch":"a","currentVersion":"1",)"
       R"("buildId":"b","installationId":"i"})",
       "missing field `channel`"},
      {"missing other key",
       R"({"productId":"p","component":"c","platform":"w","arch":"a","channel":"b",)"
       R"("currentVersion":"1","buildId":"b"})",
       "missing field `installationId`"},
      {"number value", R"({"productId":1})", "invalid type"},
      {"null value", R"({"productId":null})", "invalid type"},
      {"positional form", R"(["p","c","w","a","b","1","b","i"])", "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = read_text(c.text);
    ASSERT_FALSE(request);
    EXPECT_TRUE(request.error().to_string().starts_with(c.error_start)) << request.error().to_string();
  }
}

}  // namespace
}  // namespace norva::launcher
