// The HTTP layer against real HTTPS servers: the local release world.
#include <gtest/gtest.h>

#include <chrono>

#include "base/http/http.h"
#include "testing/release_world/world_client.h"

namespace norva::http {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The names must be ones the world serves, since TLS checks the certificate against the name in
// the URL.
constexpr const char* kApi = "api.norva.test";
constexpr const char* kCdn = "cdn.norva.test";

// Each test opens its own connection to the world and scripts the paths it needs. A failed
// assertion in SetUp() keeps the test body from running.
class HttpWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto world = release_world::ReleaseWorld::connect();
    ASSERT_TRUE(world) << world.error().to_string();
    world_.emplace(std::move(*world));
  }

  // A failed assertion in here returns from this helper only, so the test itself would go on and
  // fail at its request.
  void script(const std::string& host, const std::string& path, const json& responses) {
    auto r = world_->script(host, path, responses);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // Builds a new client on each call, so no client state passes between requests. With the default
  // of 0 hops a redirect comes back as an ordinary response.
  static Client client(unsigned redirect_hops = 0) {
    ClientBuilder b;
    b.default_headers.set("user-agent", "norva-test");
    b.connect_timeout = seconds(5);
    // The limits are generous so that a slow machine does not fail the plain tests. Tests about
    // timeouts set a shorter one on the request or on a builder of their own.
    b.timeout = seconds(20);
    b.redirects = RedirectPolicy::limited(redirect_hops);
    return *b.build();
  }

  std::optional<release_world::ReleaseWorld> world_;
};

std::string url(const std::string& host, const std::string& path) { return "https://" + host + path; }

TEST_F(HttpWorldTest, StatusesAndHeadsPassThroughUnchanged) {
  const int statuses[] = {200, 204, 302, 404, 503};
  for (int status : statuses) {
    const std::string path = "/status/" + std::to_string(status);
    // The header is scripted as X-Answer and read back as x-answer, which covers lookup without
    // regard to case.
    script(kApi, path, json::array({{{"status", status}, {"headers", {{"X-Answer", "yes"}}}, {"body", "b"}}}));
  }
  for (int status : statuses) {
    SCOPED_TRACE(status);
    auto response = client().send(Request::get(url(kApi, "/status/" + std::to_string(status))));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), status);
    EXPECT_EQ(response->headers().get("x-answer"), "yes");
    EXPECT_EQ(response->url(), url(kApi, "/status/" + std::to_string(status)));
    auto body = response->read_body(100);
    ASSERT_TRUE(body) << body.error().message();
    // HTTP allows no body with a 204, so the scripted "b" must not turn up there.
    EXPECT_EQ(*body, status == 204 ? "" : "b");
  }
  // Asks for the same path a second time, so it needs the one scripted response to be served
  // again. An error status is no failure of send(); the caller gets an error from it through
  // status_error().
  auto refused = client().send(Request::get(url(kApi, "/status/404")));
  EXPECT_EQ(refused->status_error().to_string(), "HTTP status 404 Not Found for url https://api.norva.test/status/404");
}

TEST_F(HttpWorldTest, SendsMethodBodyAndHeadersAsGiven) {
  script(kApi, "/v1/echo", json::array({{{"json", {{"ok", true}}}}}));
  Request post = Request::post(url(kApi, "/v1/echo"), R"({"a":1})");
  post.headers.set("Content-Type", "application/json");
  post.headers.set("User-Agent", "per-request");
  ASSERT_TRUE(client().send(post));
  // Sent without headers of its own, to show what the client adds by itself.
  ASSERT_TRUE(client().send(Request::post(url(kApi, "/v1/echo"), "raw")));

  auto seen = world_->requests_for(kApi, "/v1/echo");
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 2u);
  // Recorded headers are pairs of name and value. This returns the first match regardless of case,
  // or nullopt, so a missing header differs from an empty one.
  auto header = [](const json& request, const std::string& name) -> std::optional<std::string> {
    for (const auto& h : request["headers"]) {
      if (header_name_equals(h[0].get<std::string>(), name)) return h[1].get<std::string>();
    }
    return std::nullopt;
  };
  const json& first = (*seen)[0];
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["body"], R"({"a":1})");
  EXPECT_EQ(header(first, "content-type"), "application/json");
  EXPECT_EQ(header(first, "user-agent"), "per-request");  // replaces the default
  // An Expect header would ask the server for an interim answer before the body, so the client
  // must not add one unasked.
  EXPECT_EQ(header(first, "expect"), std::nullopt);
  const json& second = (*seen)[1];
  EXPECT_EQ(second["body"], "raw");
  EXPECT_EQ(header(second, "user-agent"), "norva-test");
  EXPECT_EQ(header(second, "content-type"), std::nullopt) << "no form type may be made up";
}

TEST_F(HttpWorldTest, RedirectsAreReturnedOrFollowedOnlyOverHttps) {
  // The chain takes three redirects: /hop1 to /hop2 to /hop3 to /final. It mixes statuses 302, 307
  // and 301 and crosses from the API host to the CDN.
  script(kApi, "/hop1", json::array({{{"redirect", url(kApi, "/hop2")}}}));
  script(kApi, "/hop2", json::array({{{"redirect", url(kCdn, "/hop3")}, {"status", 307}}}));
  // A relative target, which has to be resolved against the CDN, the host that sent it, and not
  // against the API host where the chain began.
  script(kCdn, "/hop3", json::array({{{"redirect", "/final"}, {"status", 301}}}));
  script(kCdn, "/final", json::array({{{"body", "arrived"}}}));
  script(kApi, "/to-http", json::array({{{"redirect", "http://cdn.norva.test/final"}}}));

  // With a limit of 0 the redirect itself is the result, with its own URL and its location header
  // unchanged.
  auto unfollowed = client(0).send(Request::get(url(kApi, "/hop1")));
  ASSERT_TRUE(unfollowed) << unfollowed.error().message();
  EXPECT_EQ(unfollowed->status(), 302);
  EXPECT_EQ(unfollowed->headers().get("location"), url(kApi, "/hop2"));
  EXPECT_EQ(unfollowed->url(), url(kApi, "/hop1"));

  auto followed = client(10).send(Request::get(url(kApi, "/hop1")));
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status(), 200);
  // After following, url() tells where the response came from and not what was asked for.
  EXPECT_EQ(followed->url(), url(kCdn, "/final"));
  EXPECT_EQ(*followed->read_body(100), "arrived");

  // Two hops get as far as /hop3, whose redirect would be the third. Unlike a limit of 0, running
  // out on the way is an error and not a response.
  auto too_many = client(2).send(Request::get(url(kApi, "/hop1")));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, FailureKind::too_many_redirects);

  // The followed chain above has already fetched /final, so the test compares counts instead of
  // expecting zero.
  const size_t finals_before = world_->requests_for(kCdn, "/final")->size();
  auto to_http = client(10).send(Request::get(url(kApi, "/to-http")));
  ASSERT_FALSE(to_http);
  // The refusal is about the scheme, not the hop limit: nine of the ten hops would still be left.
  EXPECT_EQ(to_http.error().kind, FailureKind::redirect_refused);
  EXPECT_EQ(to_http.error().message(),
            "redirect refused: it leaves https (http://cdn.norva.test/final): redirected from "
            "https://api.norva.test/to-http");
  EXPECT_EQ(world_->requests_for(kCdn, "/final")->size(), finals_before);
}

TEST_F(HttpWorldTest, BodyOverTheCapIsRefusedWithoutReadingOn) {
  constexpr size_t kMiB = 1024 * 1024;
  script(kCdn, "/exact", json::array({{{"bodySize", kMiB}}}));
  // Both bodies are twice the cap. The first is sent with a known size, while chunked coding
  // carries no Content-Length, so there the excess shows only during reading.
  script(kCdn, "/announced", json::array({{{"bodySize", 2 * kMiB}}}));
  script(kCdn, "/chunked", json::array({{{"bodySize", 2 * kMiB}, {"chunked", true}}}));

  auto exact = client().send(Request::get(url(kCdn, "/exact")));
  ASSERT_TRUE(exact);
  // A body of exactly the cap is still accepted; the limit refuses only what goes beyond it.
  auto body = exact->read_body(kMiB);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), kMiB);
  // The world fills sized bodies by repeating sixteen hex digits, so 20 characters are one full
  // round and the first four of the next.
  EXPECT_EQ(body->substr(0, 20), "0123456789abcdef0123");

  for (const char* path : {"/announced", "/chunked"}) {
    SCOPED_TRACE(path);
    auto response = client().send(Request::get(url(kCdn, path)));
    ASSERT_TRUE(response);
    auto refused = response->read_body(kMiB);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::body_too_large);
    EXPECT_TRUE(refused.error().message().ends_with("more than 1048576 bytes")) << refused.error().message();
  }
}

TEST_F(HttpWorldTest, StreamsTheBodyInChunksUntilTheSinkStops) {
  // 3145735 bytes: enough for several chunks, and the odd 7 make the body end in the middle of the
  // sixteen-digit pattern.
  constexpr size_t kSize = 3 * 1024 * 1024 + 7;
  script(kCdn, "/artifact", json::array({{{"bodySize", kSize}}}));

  auto response = client().send(Request::get(url(kCdn, "/artifact")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->content_length(), kSize);
  size_t total = 0;
  bool in_order = true;
  auto streamed = response->stream_body([&](std::span<const char> chunk) {
    // The position runs on across chunks, so a wrong byte at a chunk border is noticed too. After
    // the first mismatch the && skips the increment, and total then falls short as well.
    for (char c : chunk) in_order = in_order && c == "0123456789abcdef"[total++ % 16];
    return true;
  });
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(in_order);

  auto again = client().send(Request::get(url(kCdn, "/artifact")));
  ASSERT_TRUE(again);
  int chunks = 0;
  // The sink accepts the first chunk and stops at the second, so the body must be large enough to
  // arrive in at least two. Stopping counts as an error, kind aborted, and the sink is not called
  // again.
  auto stopped = again->stream_body([&](std::span<const char>) { return ++chunks < 2; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, FailureKind::aborted);
  EXPECT_EQ(chunks, 2);
}

TEST_F(HttpWorldTest, StalledOrBrokenAnswersFailWithTheirKind) {
  script(kApi, "/slow-head", json::array({{{"delay", 10}, {"body", "late"}}}));
  script(kCdn, "/stall", json::array({{{"bodySize", 1000}, {"stallAfter", 10}, {"stallSeconds", 10}}}));
  script(kCdn, "/cut", json::array({{{"bodySize", 1000}, {"truncateAfter", 100}}}));

  Request slow = Request::get(url(kApi, "/slow-head"));
  slow.timeout = milliseconds(500);  // replaces the client's 20 s
  auto start = Clock::now();
  auto no_head = client().send(slow);
  ASSERT_FALSE(no_head);
  // Far above the 500 ms limit but below the 10 s delay, so passing means the client gave up and
  // did not wait for the answer.
  EXPECT_LT(Clock::now() - start, seconds(5));
  EXPECT_EQ(no_head.error().kind, FailureKind::timeout);
  // False because the connection was already up and only the answer was late.
  // StalledHandshakeTimesOutWhileConnecting covers the other side.
  EXPECT_FALSE(no_head.error().connecting);

  Request stall = Request::get(url(kCdn, "/stall"));
  stall.timeout = milliseconds(500);
  auto stalled = client().send(stall);
  // The head arrives in time, so send() succeeds; the stall starts only after ten bytes of the
  // body.
  ASSERT_TRUE(stalled);
  std::array<char, 4096> buffer{};
  auto first = stalled->read_some(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 10u);
  // Restarted so that only the second read is measured.
  start = Clock::now();
  auto idle = stalled->read_some(buffer);  // the idle limit of one read
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind, FailureKind::timeout);
  EXPECT_FALSE(idle.error().connecting);
  EXPECT_LT(Clock::now() - start, seconds(5));

  auto cut = client().send(Request::get(url(kCdn, "/cut")));
  ASSERT_TRUE(cut);
  // The cap lies well above the announced 1000 bytes, so the failure can come only from the
  // connection closing after 100.
  auto short_body = cut->read_body(10000);
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().kind, FailureKind::receive) << short_body.error().message();
  EXPECT_EQ(short_body.error().io, IoKind::unexpected_eof) << short_body.error().message();
  EXPECT_FALSE(short_body.error().connecting);
}

TEST_F(HttpWorldTest, StalledHandshakeTimesOutWhileConnecting) {
  // Uses its own builder because client() allows 5 s for connecting, which is also the bound
  // checked below.
  ClientBuilder b;
  b.connect_timeout = milliseconds(500);
  auto start = Clock::now();
  auto r = b.build()->send(Request::get(url("silent.norva.test", "/")));
  ASSERT_FALSE(r);
  EXPECT_LT(Clock::now() - start, seconds(5));
  EXPECT_EQ(r.error().kind, FailureKind::timeout) << r.error().message();
  EXPECT_TRUE(r.error().connecting);
}

TEST_F(HttpWorldTest, RefusedCertificatesTellTheirKind) {
  struct Case {
    const char* host;
    CertificateProblem problem;
  };
  const Case cases[] = {
      {"untrusted.norva.test", CertificateProblem::unknown_issuer},
      {"wrongname.norva.test", CertificateProblem::wrong_name},
      {"expired.norva.test", CertificateProblem::expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = client().send(Request::get(url(c.host, "/")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FailureKind::certificate) << r.error().message();
    EXPECT_EQ(r.error().certificate, c.problem) << r.error().message();
    // The certificate is checked during the TLS handshake, which still counts as connecting, so no
    // request has been sent yet.
    EXPECT_TRUE(r.error().connecting);
  }
}

// A client's own override pins the host to one address and TLS still checks
// the name of the URL: the CDN's address holds no certificate for the API.
TEST_F(HttpWorldTest, ResolveOverridePinsTheHostAndKeepsItsName) {
  script(kApi, "/pinned", json::array({{{"body", "here"}}}));
  // Empties the shared map, so the name can get the world's address only from the client's own
  // override.
  http::testing::set_resolve_map({});
  ClientBuilder b;
  b.resolve = ResolveOverride{kApi, {world_->address_of(kApi)}};
  auto pinned = b.build()->send(Request::get(url(kApi, "/pinned")));
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_EQ(*pinned->read_body(100), "here");

  // The capitals show that the override matches the URL's host without regard to case. It must
  // take effect for this test to work: only the CDN's address brings up a certificate with the
  // wrong name.
  b.resolve = ResolveOverride{"API.norva.test", {world_->address_of(kCdn)}};
  auto elsewhere = b.build()->send(Request::get(url(kApi, "/pinned")));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().certificate, CertificateProblem::wrong_name) << elsewhere.error().message();
}

TEST_F(HttpWorldTest, HttpsOnlyClientSendsNothingInCleartext) {
  ClientBuilder b;
  b.https_only = true;
  // Cleartext http to the port usual for TLS, so the refusal has to come from the scheme and not
  // from the port number.
  auto r = b.build()->send(Request::get("http://api.norva.test:443/plain"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FailureKind::https_only);
  // Looks at the whole record and not at one path, so it depends on each test starting with no
  // requests recorded.
  EXPECT_TRUE(world_->requests()->empty());
}

}  // namespace
}  // namespace norva::http
