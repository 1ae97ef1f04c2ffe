// Blocking HTTP/1.1 client over libcurl, with TLS 1.2/1.3 and certificate
// checks against the system's roots (Linux: the distribution's CA bundle;
// Windows: Schannel's store).
//
// A Client is an immutable set of settings; copies share them and every copy
// may be used from several threads at once. Each request runs on its own curl
// handle on the caller's thread, so nothing is shared between requests. Each
// request opens its own connection, which is why a request is never sent a
// second time: libcurl re-sends only over a reused connection that turned out
// dead, and there is none. Proxies come from the standard environment
// variables (https_proxy / HTTPS_PROXY, ALL_PROXY, NO_PROXY; for cleartext
// requests only the lower-case http_proxy), libcurl's own default.
//
// Redirects are followed here, not by libcurl, so that every hop is checked
// before it is sent: a hop to anything but https is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/http_error.h"
#include "base/http/http_headers.h"

namespace norva::http {

using Duration = std::chrono::milliseconds;
using Deadline = std::chrono::steady_clock::time_point;

struct RedirectPolicy {
  // 0: a 3xx answer goes back to the caller as it is, never followed.
  unsigned max_hops = 0;

  static RedirectPolicy none() { return {0}; }
  static RedirectPolicy limited(unsigned hops) { return {hops}; }
  friend bool operator==(const RedirectPolicy&, const RedirectPolicy&) = default;
};

// Connections to `host` (any port) go to these addresses instead of what
// the resolver says; the URL keeps the host, so TLS still checks its name.
struct ResolveOverride {
  std::string host;
  std::vector<std::string> addresses;  // IPv4 or IPv6 texts, without brackets
  friend bool operator==(const ResolveOverride&, const ResolveOverride&) = default;
};

class Client;

// The settings of a client; set the fields, then build().
struct ClientBuilder {
  Headers default_headers;  // sent with every request unless the request sets the same name
  Duration connect_timeout{std::chrono::seconds(30)};
  // Total time-out of a request, from connecting until the body is read; a
  // request may replace it with its own.
  Duration timeout{std::chrono::seconds(30)};
  RedirectPolicy redirects = RedirectPolicy::limited(10);
  // Kept as configured; both values behave alike (see the file comment).
  bool automatic_retries = true;
  // The local address connections are bound to. An IPv4 address also keeps
  // the client to IPv4: it never connects to an IPv6 address.
  std::optional<std::string> local_address;
  bool https_only = false;
  std::optional<ResolveOverride> resolve;

  base::Result<Client> build() const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Replaces the client's total time-out for this request.
  std::optional<Duration> timeout;

  static Request get(std::string url);
  static Request post(std::string url, std::string body);
};

namespace detail {
class Transfer;
}

// The answer to a request: its head is read, the body waits to be read.
// Dropping a response with an unread body closes its connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }
  // The address of this answer, after the redirects the client followed.
  const std::string& url() const { return url_; }
  // The exact length the answer announced (Content-Length), if any.
  std::optional<uint64_t> content_length() const { return content_length_; }

  // "HTTP status 404 Not Found for url https://...", for callers that refuse
  // a status.
  base::Error status_error() const;

  // Reads the next bytes of the body: 0 at its end. Each read waits at most
  // the request's time-out (the idle limit of the body), and never past
  // `deadline` when one is given; there is no limit on the whole body.
  HttpResult<size_t> read_some(std::span<char> buffer, std::optional<Deadline> deadline = std::nullopt);

  // The whole body, within the request's time-out counted from the send. A
  // body longer than `cap` bytes is refused once cap + 1 bytes are in (or
  // at once when its announced length is larger).
  HttpResult<std::string> read_body(size_t cap);

  // Hands the body to `sink` chunk by chunk, each read under the idle limit
  // of read_some. `sink` returns false to stop: the result is then an
  // `aborted` error.
  HttpResult<void> stream_body(const std::function<bool(std::span<const char>)>& sink);

 private:
  friend class Client;
  Response(std::unique_ptr<detail::Transfer> transfer, std::string url, Duration idle_limit, Deadline deadline);

  std::unique_ptr<detail::Transfer> transfer_;
  int status_ = 0;
  std::string reason_;
  Headers headers_;
  std::string url_;
  std::optional<uint64_t> content_length_;
  Duration idle_limit_{};
  Deadline deadline_{};
};

class Client {
 public:
  const ClientBuilder& settings() const { return *settings_; }

  // Sends the request and waits for the head of the final answer (after the
  // redirects the policy follows). Any status is a response; only failures
  // to get one are errors.
  HttpResult<Response> send(const Request& request) const;

 private:
  friend struct ClientBuilder;
  explicit Client(std::shared_ptr<const ClientBuilder> settings) : settings_(std::move(settings)) {}

  std::shared_ptr<const ClientBuilder> settings_;
};

// The HTTP library's process-wide set-up (the first build() does it too). It
// must not race with the process's exit, so a program calls it on its main
// thread before it starts a thread that sends requests.
base::Result<void> initialize();

#ifdef NORVA_TESTING
// Test seams, for the local release world. Both apply to every client of
// the process while set; a client's own ResolveOverride wins over the map.
namespace testing {
// The only CA file certificates are checked against (absent: the system's).
void set_ca_file(std::optional<std::string> path);
// Host name (lower case) -> addresses, for the test hosts on loopback.
void set_resolve_map(std::map<std::string, std::vector<std::string>> hosts);
}  // namespace testing
#endif

}  // namespace norva::http
