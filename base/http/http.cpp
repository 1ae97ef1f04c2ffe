/*
 * Runs blocking HTTP requests, one transfer per hop, and hands back the last answer with its body
 * unread. Building a client checks the settings and freezes them in a shared copy; sending then
 * checks the request's headers and loops over hops, each with its own URL check, merged headers
 * and pinned addresses. One deadline, set before the first hop, covers the whole chain and passes
 * to the response. From there the body is read either against that deadline as a whole, or piece
 * by piece with the idle limit restarting at each read.
 */
#include "base/http/http.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/http/http_transfer.h"
#include "base/net/ip_address.h"
#include "base/net/url.h"
#include "norva/build_config.h"

namespace norva::http {
namespace {

using Clock = std::chrono::steady_clock;

// Longer limits are treated as this, which keeps deadline sums in range.
constexpr Duration kLongestLimit = std::chrono::hours(24 * 365);

#ifdef NORVA_TESTING
// The mutex guards both overrides: tests may set them while other threads are sending.
struct TestSeams {
  std::mutex mutex;
  std::optional<std::string> ca_file;
  std::map<std::string, std::vector<std::string>> hosts;
};
TestSeams& test_seams() {
  static TestSeams seams;
  return seams;
}
#endif

// A build configured for a local stand-in of the services (the demo) trusts that stand-in's CA and
// reaches its hosts at fixed addresses; shipped builds configure neither.
std::optional<std::string> configured_ca_file() {
  if (*config::kTrustedCaFile == '\0') return std::nullopt;  // the system's roots
  return std::string(config::kTrustedCaFile);
}

// "host=address;host=address", checked when the build was configured.
const std::map<std::string, std::vector<std::string>>& configured_host_addresses() {
  // Parsed once, on first use; the map never changes afterwards, so it is read without a lock and
  // pointers into it stay valid.
  static const auto map = [] {
    std::map<std::string, std::vector<std::string>> hosts;
    std::string_view rest = config::kHostAddresses;
    while (!rest.empty()) {
      // For "a=1;b=2" the first item ends at 3 and four characters are removed, leaving "b=2".
      // There find returns npos, so the end becomes 3, and the second min keeps the removal within
      // the text.
      const size_t end = std::min(rest.find(';'), rest.size());
      const std::string_view item = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) continue;
      // A host listed twice collects its addresses in order: "a=1;a=2" gives a the list 1, 2.
      hosts[std::string(item.substr(0, eq))].emplace_back(item.substr(eq + 1));
    }
    return hosts;
  }();
  return map;
}

// A test's CA file wins over the configured one. The returned optional is copied while the lock is
// still held.
std::optional<std::string> ca_file() {
#ifdef NORVA_TESTING
  std::lock_guard lock(test_seams().mutex);
  if (test_seams().ca_file) return test_seams().ca_file;
#endif
  return configured_ca_file();
}

// A negative limit becomes zero, a deadline that is already due, and a huge one is cut so that the
// sum cannot overflow the clock's range.
Deadline deadline_after(Duration limit) { return Clock::now() + std::clamp(limit, Duration::zero(), kLongestLimit); }

HttpError invalid_request(const std::string& url, const std::string& why) {
  return make_http_error(FailureKind::invalid_request, url, why);
}

struct Target {
  std::string href;
  std::string host;
  uint16_t port = 0;
};

// Refuses what must never reach the network: an unparsable URL, a URL
// without host, a scheme other than http(s), or any but https on an
// https-only client.
HttpResult<Target> check_url(const std::string& url, bool https_only) {
  auto parsed = base::parse_url(url);
  if (!parsed) return std::unexpected(invalid_request(url, "the URL does not parse"));
  const std::string& scheme = parsed->scheme();
  // On an https-only client "http" and "ftp" both give the https_only error; otherwise "http"
  // passes and "ftp" is an invalid request.
  if (scheme != "https" && (https_only || scheme != "http")) {
    if (https_only) return std::unexpected(make_http_error(FailureKind::https_only, url, ""));
    return std::unexpected(invalid_request(url, "unsupported scheme " + scheme));
  }
  if (!parsed->host() || parsed->host()->text.empty()) {
    return std::unexpected(invalid_request(url, "the URL has no host"));
  }
  // The parsed URL's own serialisation goes on to the transfer, not the caller's text, so what is
  // sent is what was checked.
  return Target{parsed->href(), parsed->host()->text, parsed->port_or_default().value_or(0)};
}

std::string bracketed(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Looks in order at the client's own override, the test map and the configured map; null means the
// resolver decides. The result may point into storage, so the caller must keep storage alive as
// long as it uses the pointer.
const std::vector<std::string>* pinned_addresses(const ClientBuilder& s, const std::string& host,
                                                 std::vector<std::string>& storage) {
  if (s.resolve && header_name_equals(s.resolve->host, host)) return &s.resolve->addresses;
#ifdef NORVA_TESTING
  {
    std::lock_guard lock(test_seams().mutex);
    auto it = test_seams().hosts.find(host);
    if (it != test_seams().hosts.end()) {
      // Copied under the lock, because a test may replace the map as soon as the lock is released.
      storage = it->second;
      return &storage;
    }
  }
#else
  (void)storage;
#endif
  const auto& configured = configured_host_addresses();
  auto it = configured.find(host);
  return it == configured.end() ? nullptr : &it->second;
}

std::optional<std::string> resolve_entry(const ClientBuilder& s, const Target& target) {
  std::vector<std::string> storage;
  const auto* addresses = pinned_addresses(s, target.host, storage);
  if (addresses == nullptr) return std::nullopt;
  std::string entry = target.host + ":" + std::to_string(target.port) + ":";
  for (size_t i = 0; i < addresses->size(); ++i) entry += (i ? "," : "") + bracketed((*addresses)[i]);
  return entry;
}

// All names the request sets are removed before any is added. With a single loop, a request that
// sets the same name twice would lose its first value when the second is handled.
Headers merged_headers(const Headers& defaults, const Headers& own) {
  Headers out = defaults;
  for (const auto& h : own.entries()) out.remove(h.name);
  for (const auto& h : own.entries()) out.add(h.name, h.value);
  return out;
}

// Other 3xx statuses, such as 300 and 304, go back to the caller.
bool is_followed_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string host_of(const std::string& url) {
  auto parsed = base::parse_url(url);
  return parsed && parsed->host() ? parsed->host()->text : std::string();
}

// Run by build(), so that bad settings fail once there and not at every request.
base::Result<void> check_settings(const ClientBuilder& s) {
  for (const auto& h : s.default_headers.entries()) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      return base::fail("invalid default header " + h.name);
    }
  }
  // The connect time-out must be positive, while a total time-out of zero is accepted.
  if (s.connect_timeout <= Duration::zero() || s.timeout < Duration::zero()) return base::fail("invalid time-out");
  if (s.local_address && !base::parse_ip_address(*s.local_address)) {
    return base::fail("invalid local address " + *s.local_address);
  }
  if (s.resolve) {
    if (s.resolve->host.empty() || s.resolve->addresses.empty()) return base::fail("empty resolve override");
    for (const auto& a : s.resolve->addresses) {
      if (!base::parse_ip_address(a)) return base::fail("invalid address " + a + " for " + s.resolve->host);
    }
  }
  return {};
}

// The canonical texts of the statuses callers refuse, so that a server's
// own reason phrase never reaches an error text.
std::string status_text(int status) {
  static const std::pair<int, const char*> kTexts[] = {
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Content Too Large"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, text] : kTexts) {
    if (code == status) return std::to_string(status) + " " + text;
  }
  // A status outside the table is given as its bare number, for example "418".
  return std::to_string(status);
}

}  // namespace

base::Result<Client> ClientBuilder::build() const {
  if (auto ready = detail::ensure_curl_ready(); !ready) return std::unexpected(std::move(ready.error()));
  if (auto valid = check_settings(*this); !valid) {
    return std::unexpected(std::move(valid.error()).context("invalid HTTP client settings"));
  }
  // The client gets its own copy, so the builder can be changed and built again without touching
  // existing clients.
  return Client(std::make_shared<const ClientBuilder>(*this));
}

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post(std::string url, std::string body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

base::Result<void> initialize() { return detail::ensure_curl_ready(); }

HttpResult<Response> Client::send(const Request& request) const {
  const ClientBuilder& s = *settings_;
  // This limit serves twice: it sets the deadline below and later becomes the response's idle
  // limit.
  const Duration limit = std::clamp(request.timeout.value_or(s.timeout), Duration::zero(), kLongestLimit);
  const Deadline deadline = deadline_after(limit);
  // Default headers were checked when the client was built, so only the request's own need
  // checking here.
  for (const auto& h : request.headers.entries()) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      return std::unexpected(invalid_request(request.url, "invalid header " + h.name));
    }
  }
  // Working copies, since redirects may rewrite them and the request is const. A change made on
  // one hop lasts for the hops after it.
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  Headers own = request.headers;
  std::string url = request.url;
  for (unsigned hops = 0;; ++hops) {
    auto target = check_url(url, s.https_only);
    if (!target) return std::unexpected(std::move(target.error()));
    // Built anew on each hop, as the target, method, headers and body may have changed. Binding to
    // a local IPv4 address also sets ipv4_only, because such a socket cannot reach an IPv6 peer.
    detail::TransferSetup setup{.url = target->href,
                                .method = method,
                                .headers = merged_headers(s.default_headers, own),
                                .body = &body,
                                .resolve_entry = resolve_entry(s, *target),
                                .connect_timeout = s.connect_timeout,
                                .local_address = s.local_address,
                                .ipv4_only = s.local_address && base::parse_ipv4(*s.local_address).has_value(),
                                .https_only = s.https_only,
                                .ca_file = ca_file()};
    auto transfer = detail::Transfer::start(setup);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    if (auto head = (*transfer)->wait_head(deadline); !head) return std::unexpected(std::move(head.error()));

    const int status = (*transfer)->status();
    auto location = (*transfer)->redirect_url();
    // A redirect status without a target is returned like any other answer. The test for max_hops
    // 0 must come before the hop count check, which would otherwise turn an unfollowed redirect
    // into an error.
    if (s.redirects.max_hops == 0 || !is_followed_status(status) || !location) {
      return Response(std::move(*transfer), target->href, limit, deadline);
    }
    // hops counts the redirects already followed. With a maximum of 2, up to three requests are
    // sent, and a redirect in the third answer fails here.
    if (hops >= s.redirects.max_hops) {
      return std::unexpected(make_http_error(FailureKind::too_many_redirects, target->href,
                                             "more than " + std::to_string(s.redirects.max_hops) + " hops"));
    }
    auto next = base::parse_url(*location);
    // Applies even when the client is not https-only: the first URL may be http, but a redirect
    // may not lead to http.
    if (!next || next->scheme() != "https") {
      return std::unexpected(
          make_http_error(FailureKind::redirect_refused, *location, "redirected from " + target->href));
    }
    // As browsers do: 303, and 301/302 after a POST, continue with a GET.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      // HEAD stays HEAD, as a GET would bring a body the caller did not ask for. A 307 or 308, or
      // a 301 after PUT, skips this block and repeats its method and body.
      if (method != "HEAD") method = "GET";
      body.reset();
      own.remove("content-type");
    }
    // Credentials stay with the host they were meant for.
    if (host_of(target->href) != next->host()->text) {
      own.remove("authorization");
      own.remove("cookie");
    }
    url = next->href();
  }
}

// transfer_ is declared before the members that read it, so it is initialised first; the parameter
// has been moved from by then and must not be used in the list.
Response::Response(std::unique_ptr<detail::Transfer> transfer, std::string url, Duration idle_limit, Deadline deadline)
    : transfer_(std::move(transfer)),
      status_(transfer_->status()),
      reason_(transfer_->reason()),
      headers_(transfer_->headers()),
      url_(std::move(url)),
      content_length_(transfer_->content_length()),
      idle_limit_(idle_limit),
      deadline_(deadline) {}

// The move operations and the destructor are defined here because the header only declares
// Transfer, and unique_ptr needs the complete type to delete it.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

base::Error Response::status_error() const {
  return base::Error("HTTP status " + status_text(status_) + " for url " + url_);
}

// The idle limit starts afresh at each call and the request's own deadline is not consulted, so a
// long download may outlast the time-out as long as data keeps coming. A given deadline can only
// shorten the wait.
HttpResult<size_t> Response::read_some(std::span<char> buffer, std::optional<Deadline> deadline) {
  Deadline limit = deadline_after(idle_limit_);
  if (deadline) limit = std::min(limit, *deadline);
  return transfer_->read(buffer, limit);
}

HttpResult<std::string> Response::read_body(size_t cap) {
  auto too_large = [&] {
    return make_http_error(FailureKind::body_too_large, url_, "more than " + std::to_string(cap) + " bytes");
  };
  if (content_length_ && *content_length_ > cap) return std::unexpected(too_large());
  std::string body;
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    // At the top of the loop the body is never longer than cap, so this cannot wrap. With a cap of
    // 10 and 10 bytes in, room is 0 and then 1: reading 0 bytes proves the body complete, reading
    // 1 proves it too long. The SIZE_MAX test keeps the increment from wrapping to 0.
    size_t room = cap - body.size();
    if (room < SIZE_MAX) ++room;  // one byte more tells a longer body
    auto n = transfer_->read(std::span(buffer.data(), std::min(buffer.size(), room)), deadline_);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return body;
    body.append(buffer.data(), *n);
    if (body.size() > cap) return std::unexpected(too_large());
  }
}

// The buffer is reused for the next read, so a sink must copy what it wants to keep. An empty body
// succeeds without calling the sink, and no limit applies to the total size.
HttpResult<void> Response::stream_body(const std::function<bool(std::span<const char>)>& sink) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto n = read_some(buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return {};
    if (!sink(std::span<const char>(buffer.data(), *n))) {
      return std::unexpected(make_http_error(FailureKind::aborted, url_, ""));
    }
  }
}

#ifdef NORVA_TESTING
namespace testing {

// Takes effect for hops started afterwards, since each one asks for the CA file again; nullopt
// returns to the configured choice.
void set_ca_file(std::optional<std::string> path) {
  std::lock_guard lock(test_seams().mutex);
  test_seams().ca_file = std::move(path);
}

// Replaces the whole map, so an empty one removes earlier entries.
void set_resolve_map(std::map<std::string, std::vector<std::string>> hosts) {
  std::lock_guard lock(test_seams().mutex);
  test_seams().hosts = std::move(hosts);
}

}  // namespace testing
#endif

}  // namespace norva::http
