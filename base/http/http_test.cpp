// Offline tests of the HTTP layer; the exchanges with real servers run
// against the local release world (testing/network).
#include "base/http/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "base/http/http_curl_failure.h"

namespace norva::http {
namespace {

TEST(HttpHeadersTest, NamesCompareWithoutCaseAndSetReplacesAll) {
  // Two spellings of one name stay two fields on construction, which is what lets the later set
  // show that it replaces both.
  Headers h{{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_EQ(h.get("content-TYPE"), "text/plain");
  EXPECT_EQ(h.get_all("X-a").size(), 2u);
  h.set("X-A", "3");
  // Comparing the whole vector checks the count as well as the value: a leftover "1" or "2" would
  // fail here.
  EXPECT_EQ(h.get_all("x-a"), std::vector<std::string_view>{"3"});
  h.remove("CONTENT-type");
  EXPECT_FALSE(h.contains("content-type"));
  EXPECT_FALSE(h.get("missing").has_value());
}

TEST(HttpHeadersTest, FieldsThatCouldSplitARequestAreInvalid) {
  EXPECT_TRUE(valid_header_name("X-Custom_1"));
  EXPECT_FALSE(valid_header_name(""));
  EXPECT_FALSE(valid_header_name("Bad Name"));
  EXPECT_FALSE(valid_header_name("a:b"));
  EXPECT_TRUE(valid_header_value("a b\tc"));
  EXPECT_FALSE(valid_header_value("a\r\nX-Injected: 1"));
  // The explicit length carries the NUL into the string. Built from the literal alone it would be
  // just "a", which is a valid value.
  EXPECT_FALSE(valid_header_value(std::string("a\0b", 3)));
}

TEST(HttpClientBuilderTest, RefusesSettingsThatCannotWork) {
  // Applies one change to a fresh default builder and tells whether build failed, so no case
  // inherits a setting from the one before.
  auto refused = [](auto change) {
    ClientBuilder b;
    change(b);
    return !b.build().has_value();
  };
  // The baseline: an unchanged builder must build, otherwise the refusals below would prove
  // nothing about the setting they change.
  EXPECT_FALSE(refused([](ClientBuilder&) {}));
  // Headers::set accepts any text, so the bad name (a space is no token character) is first caught
  // by build. The next case has a good name and a line feed in the value.
  EXPECT_TRUE(refused([](ClientBuilder& b) { b.default_headers.set("user agent", "x"); }));
  EXPECT_TRUE(refused([](ClientBuilder& b) { b.default_headers.set("user-agent", "x\ny"); }));
  EXPECT_TRUE(refused([](ClientBuilder& b) { b.local_address = "0.0.0"; }));
  EXPECT_TRUE(refused([](ClientBuilder& b) { b.connect_timeout = Duration::zero(); }));
  // An override that names a host but gives no address is refused as a whole.
  EXPECT_TRUE(refused([](ClientBuilder& b) { b.resolve = ResolveOverride{"h.test", {}}; }));
  // One bad entry spoils the list even after a good one. The last case has the same two addresses
  // without the zone suffix and builds, so the suffix is what is refused here.
  EXPECT_TRUE(refused([](ClientBuilder& b) { b.resolve = ResolveOverride{"h.test", {"127.0.0.1", "::1%eth0"}}; }));
  EXPECT_FALSE(refused([](ClientBuilder& b) { b.resolve = ResolveOverride{"h.test", {"127.0.0.1", "::1"}}; }));
}

// None of these may reach the network: port 1 on loopback would answer
// with a refusal, which would show as a connect failure instead.
TEST(HttpClientTest, RefusesBadRequestsBeforeConnecting) {
  ClientBuilder https_only;
  https_only.https_only = true;
  auto strict = https_only.build();
  auto plain = ClientBuilder{}.build();
  ASSERT_TRUE(strict && plain);

  // Holds a pointer to the client, so `strict` and `plain` must outlive the table; the request is
  // a copy of its own.
  struct Case {
    const Client* client;
    Request request;
    FailureKind kind;
  };
  // Headers::add does no checking, so the line break gets as far as send, which has to refuse it.
  Request bad_header = Request::get("http://127.0.0.1:1/");
  bad_header.headers.add("x-a", "1\r\nx-b: 2");
  // The same ftp URL appears with both clients: the strict one reports https_only, the plain one
  // invalid_request. The kind thus depends on the client's setting and not on the scheme alone.
  const Case cases[] = {
      {&*strict, Request::get("http://127.0.0.1:1/"), FailureKind::https_only},
      {&*strict, Request::get("ftp://127.0.0.1:1/"), FailureKind::https_only},
      {&*plain, Request::get("ftp://127.0.0.1:1/"), FailureKind::invalid_request},
      {&*plain, Request::get("http://[::1/"), FailureKind::invalid_request},
      {&*plain, Request::get("not a url"), FailureKind::invalid_request},
      {&*plain, bad_header, FailureKind::invalid_request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.url);
    auto r = c.client->send(c.request);
    // Stops the test if send succeeded, because error() may not be called on a result that holds a
    // value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
  }
  auto r = strict->send(Request::get("http://127.0.0.1:1/x"));
  // The exact match also shows that no library message follows: with an empty detail the chain
  // ends after the URL in brackets.
  EXPECT_EQ(r.error().message(), "refused: this client sends only https requests (http://127.0.0.1:1/x)");
}

TEST(HttpClientTest, RefusedConnectionIsAConnectFailure) {
  auto client = ClientBuilder{}.build();
  ASSERT_TRUE(client);
  auto r = client->send(Request::get("http://127.0.0.1:1/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FailureKind::connect) << r.error().message();
  EXPECT_TRUE(r.error().connecting);
  // A refused connection and a failed lookup share the kind `connect`; this flag is what separates
  // them.
  EXPECT_FALSE(r.error().name_not_resolved);
  // Needs the operating system's code to travel from libcurl through CurlFailure to
  // io_kind_from_os_code. A lost code would leave `none` here, since the text search in io_kind
  // knows no wording for a refusal.
  EXPECT_EQ(r.error().io, IoKind::connection_refused);
  // Only the part built by make_http_error is compared. What follows the colon is libcurl's own
  // wording, which can differ between its releases.
  EXPECT_TRUE(r.error().message().starts_with("connection failed (http://127.0.0.1:1/): ")) << r.error().message();
}

// A null value removes the variable, which differs from setting it to some text; the proxy test
// uses this both to clear names and for names that had no value before.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
#endif
}

// The proxy comes from the environment: the request goes to the proxy's
// port (nobody listens there) instead of the pinned address of the host.
TEST(HttpClientTest, TakesTheProxyFromTheEnvironment) {
  // Both spellings are cleared because libcurl reads proxy settings in lower and upper case. The
  // no_proxy names matter too: an exemption found there could send the request straight to the
  // host.
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  // An optional keeps "not set" apart from "set to an empty text".
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    // Copied into a string before set_env runs, since changing the environment may invalidate the
    // pointer that getenv returned.
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    set_env(n, nullptr);
  }
  set_env("HTTPS_PROXY", "http://127.0.0.1:9");
  ClientBuilder b;
  // The pinned address is loopback as well, so both routes end in a refused connection. Only the
  // port tells them apart: 9 for the proxy, 1 for the host itself.
  b.resolve = ResolveOverride{"proxied.test", {"127.0.0.1"}};
  auto r = b.build()->send(Request::get("https://proxied.test:1/"));
  // Runs before the first assertion, because a failing ASSERT returns from the test at once and
  // would skip this loop.
  for (size_t i = 0; i < std::size(names); ++i) set_env(names[i], saved[i] ? saved[i]->c_str() : nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FailureKind::connect);
  // The kind is `connect` on either route, so this search is the real proof that the proxy was
  // used.
  EXPECT_NE(r.error().message().find("port 9"), std::string::npos) << r.error().message();
}

TEST(HttpCurlFailureTest, ClassifiesWhatLibcurlReports) {
  // One row is what libcurl reported, followed by the four fields expected from it. The failure's
  // values are given in the order code, text, os_errno, verify_result, connected; https_only keeps
  // its default.
  struct Case {
    detail::CurlFailure failure;
    FailureKind kind;
    bool connecting;
    IoKind io;
    CertificateProblem certificate;
  };
#ifdef _WIN32
  // Each platform builds only its own table in io_kind_from_os_code, so the numbers fed in must be
  // that platform's.
  const long refused = 10061, reset = 10054;
#else
  const long refused = ECONNREFUSED, reset = ECONNRESET;
#endif
  // Some rows differ in one input to show which one decides. CURLE_RECV_ERROR with `reset` gives
  // receive when connected is true, but connect when it is false. The time-out has OS code 0, so
  // its timed_out comes from the curl code. Verify result 9 has no case and ends as `other`, while
  // result 1 would do the same if the host-name text were not tested first.
  const Case cases[] = {
      {{CURLE_COULDNT_CONNECT, "Failed to connect", refused, 0, false},
       FailureKind::connect,
       true,
       IoKind::connection_refused,
       CertificateProblem::none},
      {{CURLE_OPERATION_TIMEDOUT, "Connection timed out", 0, 0, false},
       FailureKind::timeout,
       true,
       IoKind::timed_out,
       CertificateProblem::none},
      {{CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", reset, 0, true},
       FailureKind::receive,
       false,
       IoKind::connection_reset,
       CertificateProblem::none},
      {{CURLE_RECV_ERROR, "Recv failure", reset, 0, false},
       FailureKind::connect,
       true,
       IoKind::connection_reset,
       CertificateProblem::none},
      {{CURLE_PARTIAL_FILE, "transfer closed with 10 bytes remaining to read", 0, 0, true},
       FailureKind::receive,
       false,
       IoKind::unexpected_eof,
       CertificateProblem::none},
      {{CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to a:443", 0, 0, false},
       FailureKind::connect,
       true,
       IoKind::unexpected_eof,
       CertificateProblem::none},
      // OpenSSL: the verify result tells the kind.
      {{CURLE_PEER_FAILED_VERIFICATION, "unable to get local issuer certificate", 0, 20, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::unknown_issuer},
      {{CURLE_PEER_FAILED_VERIFICATION, "self-signed certificate", 0, 18, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::unknown_issuer},
      {{CURLE_PEER_FAILED_VERIFICATION, "certificate has expired", 0, 10, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::expired},
      {{CURLE_PEER_FAILED_VERIFICATION, "certificate is not yet valid", 0, 9, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::other},
      {{CURLE_PEER_FAILED_VERIFICATION,
        "SSL: no alternative certificate subject name matches target host name 'a.test'", 0, 1, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::wrong_name},
      // Schannel: only the text tells.
      {{CURLE_PEER_FAILED_VERIFICATION, "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT", 0,
        0, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::unknown_issuer},
      {{CURLE_PEER_FAILED_VERIFICATION,
        "schannel: next InitializeSecurityContext failed: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate "
        "chain was issued by an authority that is not trusted.",
        0, 0, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::unknown_issuer},
      {{CURLE_PEER_FAILED_VERIFICATION,
        "schannel: CertGetNameString() failed to match connection hostname (a.test) against server certificate "
        "names",
        0, 0, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::wrong_name},
      {{CURLE_PEER_FAILED_VERIFICATION, "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID", 0,
        0, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::expired},
      {{CURLE_PEER_FAILED_VERIFICATION, "SEC_E_CERT_EXPIRED (0x80090328)", 0, 0, false},
       FailureKind::certificate,
       true,
       IoKind::none,
       CertificateProblem::expired},
      {{CURLE_WEIRD_SERVER_REPLY, "Unsupported HTTP version in response", 0, 0, true},
       FailureKind::other,
       false,
       IoKind::none,
       CertificateProblem::none},
  };
  for (const auto& c : cases) {
    // Adds the row's text to any failure message, as all rows share the same assertions.
    SCOPED_TRACE(c.failure.text);
    HttpError e = detail::classify_curl_failure(c.failure, "https://a.test/");
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.connecting, c.connecting);
    EXPECT_EQ(e.io, c.io);
    EXPECT_EQ(e.certificate, c.certificate);
    // No row is a failed lookup, so the flag must stay false throughout; the lookup has its own
    // check at the end.
    EXPECT_FALSE(e.name_not_resolved);
    // The library's text must survive unchanged as the innermost part of the chain, after the URL.
    EXPECT_TRUE(e.message().ends_with("(https://a.test/): " + c.failure.text)) << e.message();
  }
  // Schannel cuts a body short without a word in its error buffer.
  HttpError cut = detail::classify_curl_failure({CURLE_RECV_ERROR, "", 0, 0, true}, "u");
  EXPECT_EQ(cut.kind, FailureKind::receive);
  // The empty text is what decides here: fields_for sees it before any substitute is put in. Were
  // the strerror text filled in first, the result would be `other`.
  EXPECT_EQ(cut.io, IoKind::unexpected_eof);
  // The message still has a detail, because classify_curl_failure falls back to curl_easy_strerror
  // for the text alone.
  EXPECT_EQ(cut.message(),
            "connection broken while exchanging the request (u): Failure when receiving data from the peer");
  HttpError unresolved =
      detail::classify_curl_failure({CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: a.test", 0, 0, false}, "u");
  EXPECT_EQ(unresolved.kind, FailureKind::connect);
  // `connecting` is true for two reasons: the failure says it was not connected, and the lookup
  // case sets it again.
  EXPECT_TRUE(unresolved.name_not_resolved && unresolved.connecting);
  // The flag also changes the outer words, which would otherwise be "connection failed".
  EXPECT_EQ(unresolved.message(), "host name not resolved (u): Could not resolve host: a.test");
}

TEST(HttpCurlFailureTest, SocketErrorsOfBothPlatformsHaveTheirKinds) {
#ifdef _WIN32
  EXPECT_EQ(io_kind_from_os_code(10050), IoKind::network_down);
  EXPECT_EQ(io_kind_from_os_code(10065), IoKind::host_unreachable);
  EXPECT_EQ(io_kind_from_os_code(10057), IoKind::not_connected);
  EXPECT_EQ(io_kind_from_os_code(267), IoKind::not_a_directory);
#else
  EXPECT_EQ(io_kind_from_os_code(ENETDOWN), IoKind::network_down);
  EXPECT_EQ(io_kind_from_os_code(EHOSTUNREACH), IoKind::host_unreachable);
  EXPECT_EQ(io_kind_from_os_code(ENOTCONN), IoKind::not_connected);
  EXPECT_EQ(io_kind_from_os_code(ENOTDIR), IoKind::not_a_directory);
#endif
  // Zero and an unlisted number must stay apart: `none` lets io_kind go on to search the text,
  // `other` ends the search.
  EXPECT_EQ(io_kind_from_os_code(0), IoKind::none);
  EXPECT_EQ(io_kind_from_os_code(999999), IoKind::other);
}

}  // namespace
}  // namespace norva::http
