/*
 * Sorts network failures by whether another route may help, and carries out the recovery send. For
 * each address family the addresses are looked up over DNS-over-HTTPS and tried one after another,
 * each on a detached worker thread with its own pinned client. The caller waits on a channel until
 * the common deadline and then leaves, even if the worker is still busy. A shared counter
 * therefore limits the workers alive at once, and a worker owns all it needs: job, sender and
 * place.
 */
#include "launcher/src/release/network_recovery.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/net/url.h"
#include "base/text/text.h"
#include "launcher/src/release/doh_resolver.h"
#include "launcher/src/release/reply_channel.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

using http::CertificateProblem;
using http::FailureKind;
using http::IoKind;

// A refused certificate ends the TLS handshake, which is part of connecting.
bool arose_while_connecting(const http::HttpError& error) {
  return error.connecting || error.kind == FailureKind::certificate;
}

constexpr std::chrono::seconds kPinnedConnectLimit{5};
constexpr const char* kEvaluatePath = "/v1/client-releases/evaluate";

using WorkerReply = std::variant<http::Response, recovery_outcome::Failed, recovery_outcome::NotAttempted>;

#ifdef NORVA_TESTING
std::mutex hook_mutex;
std::function<void()> reply_hook;

void before_reply() {
  // The hook is copied under the lock and called outside it, so a hook that blocks does not hold
  // up a thread setting another.
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = reply_hook;
  }
  if (hook) hook();
}
#else
void before_reply() {}
#endif

std::chrono::milliseconds left_until(base::MonotonicTime deadline) {
  // The cast drops fractions, so 0.4 ms left already counts as no time.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::monotonic_now()));
}

// A worker place, given back exactly once: when its holder ends.
class RecoveryPlace {
 public:
  explicit RecoveryPlace(std::shared_ptr<std::atomic<unsigned>> counter) : counter_(std::move(counter)) {}
  // The moved-from place holds no counter and gives nothing back. That matters because a place
  // passes through an optional, the thread's closure and the worker's parameter.
  RecoveryPlace(RecoveryPlace&& other) noexcept : counter_(std::move(other.counter_)) {}
  RecoveryPlace& operator=(RecoveryPlace&&) = delete;
  ~RecoveryPlace() { give_back(); }
  // Clearing the counter makes a second call do nothing, so the worker's explicit call and the
  // destructor subtract one together.
  void give_back() {
    if (counter_) counter_->fetch_sub(1);
    counter_.reset();
  }

 private:
  std::shared_ptr<std::atomic<unsigned>> counter_;
};

// Checks and counts up in one atomic step. If two callers both see 1, one writes 2; the other's
// exchange fails, reloads 2 into `seen`, and the limit test turns it away. A plain load followed
// by an add would let both in.
std::optional<RecoveryPlace> take_place(const std::shared_ptr<std::atomic<unsigned>>& counter) {
  unsigned seen = counter->load();
  do {
    if (seen >= kReleaseRecoveryMaxWorkers) return std::nullopt;
  } while (!counter->compare_exchange_weak(seen, seen + 1));
  return RecoveryPlace(counter);
}

WorkerReply send_pinned(ReleaseRecoveryJob& job) {
  http::ClientBuilder builder = (*job.builderFactory)();
  builder.redirects = http::RedirectPolicy::none();
  builder.automatic_retries = false;
  // The cap keeps one dead address from using up the exchange: with 12 s left, connecting gets 5
  // s; with 3 s left, it gets 3.
  builder.connect_timeout = std::min<std::chrono::milliseconds>(job.connectBudget, kPinnedConnectLimit);
  // The URL keeps the host, so TLS names it and checks the certificate
  // against it; only the connection goes to the pinned address.
  builder.resolve = http::ResolveOverride{base::lower_ascii(job.host), {address_text(job.address)}};
  auto client = builder.build();
  if (!client) return recovery_outcome::NotAttempted{};
  // Measured again here, because starting the thread and building the client took time since the
  // job was made.
  const auto remaining = left_until(job.deadline);
  if (remaining <= std::chrono::milliseconds(0)) return recovery_outcome::NotAttempted{};
  job.request.timeout = remaining;
  auto response = client->send(job.request);
  if (!response) return recovery_outcome::Failed{std::move(response.error())};
  return std::move(*response);
}

// The place is kept until the reply has been handed over, so a worker still sending counts as in
// flight even when its caller has stopped waiting.
void release_recovery_worker(ReleaseRecoveryJob job, ReplyChannel<WorkerReply>::Sender reply, RecoveryPlace place) {
  WorkerReply outcome = send_pinned(job);
  before_reply();
  reply.send(std::move(outcome));
  place.give_back();
}

ReleaseRecoveryOutcome to_outcome(WorkerReply reply) {
  // Every alternative of a worker's reply is also one of the outcome's. NoReply is the extra one,
  // which only the waiting side produces.
  return std::visit([](auto&& value) -> ReleaseRecoveryOutcome { return std::move(value); }, std::move(reply));
}

}  // namespace

bool is_connect_failure(const http::HttpError& error) {
  // A time-out or reset after the connection stood is refused here: the server may already have
  // the request, so it is not sent by another route.
  if (!arose_while_connecting(error)) return false;
  if (error.kind == FailureKind::timeout || error.io == IoKind::timed_out) return true;
  switch (error.io) {
    case IoKind::connection_refused:
    case IoKind::connection_reset:
    case IoKind::host_unreachable:
    case IoKind::network_unreachable:
    case IoKind::connection_aborted:
    case IoKind::not_connected:
    case IoKind::not_a_directory:
    case IoKind::unexpected_eof:
      return true;
    default:
      return false;
  }
}

bool chain_has_name_resolution_failure(const http::HttpError& error) {
  // An expired certificate does not count, as it does not suggest that the name led to the wrong
  // server.
  if (error.kind == FailureKind::certificate)
    return error.certificate == CertificateProblem::unknown_issuer ||
           error.certificate == CertificateProblem::wrong_name;
  return error.name_not_resolved;
}

bool is_recoverable_network_failure(const http::HttpError& error) {
  return arose_while_connecting(error) && (is_connect_failure(error) || chain_has_name_resolution_failure(error));
}

std::optional<std::string> validate_control_plane_url(std::string_view address) {
  auto url = base::parse_url(address);
  if (!url || url->scheme() != "https" || url->port_or_default() != 443) return std::nullopt;
  if (!url->username().empty() || !url->password().empty()) return std::nullopt;
  // The query and fragment are tested for presence, not content, so an address with a bare "?" at
  // its end is refused too.
  if (url->query() || url->fragment() || url->path() != kEvaluatePath) return std::nullopt;
  if (!url->host()) return std::nullopt;
  auto index = host_allowlist_index(url->host()->text);
  if (!index) return std::nullopt;
  return std::string(host_allowlist()[*index]);
}

std::optional<std::vector<SocketAddress>> resolve_recovery_addresses(const LauncherHttpClients& clients,
                                                                     const std::string& host, DnsFamily family,
                                                                     base::MonotonicTime deadline) {
  if (!clients.dohResolver) return std::nullopt;
  // With aaaaEnabled off, the IPv6 pass asks for IPv4 addresses. The family test in
  // run_release_recovery skips them there, so they are tried in the IPv4 pass only.
  const DnsFamily asked = family == DnsFamily::ipv6 && clients.aaaaEnabled ? DnsFamily::ipv6 : DnsFamily::ipv4;
  auto addresses = recovery_resolve(*clients.dohResolver, host, asked, deadline);
  if (!addresses) return std::nullopt;
  return std::move(*addresses);
}

ReleaseRecoveryOutcome spawn_release_recovery(const std::shared_ptr<std::atomic<unsigned>>& in_flight,
                                              base::MonotonicTime deadline, ReleaseRecoveryJob job) {
  // From here each early return gives the place back through its destructor, until the thread
  // takes it over.
  auto place = take_place(in_flight);
  if (!place) return recovery_outcome::NoReply{};
  ReplyChannel<WorkerReply> channel;
  if (base::monotonic_now() >= deadline) return recovery_outcome::NoReply{};
  try {
    // Detached, because a blocking send cannot be joined without waiting for it, and the caller
    // must leave at the deadline.
    std::thread([job = std::move(job), reply = channel.sender(), place = std::move(*place)]() mutable {
      platform::set_current_thread_name("norva-release-recovery");
      release_recovery_worker(std::move(job), std::move(reply), std::move(place));
    }).detach();
  } catch (const std::system_error&) {
    // The system refused a new thread; the closure is destroyed with the place inside it, so the
    // count goes down again.
    return recovery_outcome::NoReply{};
  }
  if (channel.wait_until(deadline) != ReplyWait::received) return recovery_outcome::NoReply{};
  WorkerReply reply = channel.take();
  // A reply at or after the deadline is dropped with whatever it holds.
  if (base::monotonic_now() >= deadline) return recovery_outcome::NoReply{};
  return to_outcome(std::move(reply));
}

http::HttpResult<http::Response> run_release_recovery(const LauncherHttpClients& clients, http::HttpError current,
                                                      const std::string& host, base::MonotonicTime deadline,
                                                      const http::Request& request) {
  for (DnsFamily family : {DnsFamily::ipv6, DnsFamily::ipv4}) {
    if (base::monotonic_now() >= deadline) break;
    auto addresses = resolve_recovery_addresses(clients, host, family, deadline);
    // A failed IPv6 lookup does not end recovery; the IPv4 pass still follows.
    if (!addresses) continue;
    unsigned tried = 0;
    for (const auto& address : *addresses) {
      // Tested before counting, so addresses of the other family do not use up the two tries.
      if (is_ipv6(address) != (family == DnsFamily::ipv6)) continue;
      // The old value is compared: the first two addresses see 0 and 1 and go on, the third sees 2
      // and ends the pass.
      if (tried++ == 2) break;
      const auto remaining = left_until(deadline);
      if (remaining <= std::chrono::milliseconds(0)) return std::unexpected(std::move(current));
      // The request is copied into each job, since the job is moved away and the next address
      // needs the same request.
      ReleaseRecoveryJob job{clients.builderFactory, host, remaining, address, deadline, request};
      auto outcome = spawn_release_recovery(clients.releaseRecoveryInFlight, deadline, std::move(job));
      if (auto* response = std::get_if<http::Response>(&outcome)) return std::move(*response);
      auto* failed = std::get_if<recovery_outcome::Failed>(&outcome);
      // No free place, no thread, no client or no reply in time: the exchange ends with the last
      // network failure known, without trying further addresses.
      if (failed == nullptr) return std::unexpected(std::move(current));
      // This failure is not one that another address would explain, so it replaces the earlier
      // error and stops both passes.
      if (!is_recoverable_network_failure(failed->error)) return std::unexpected(std::move(failed->error));
      current = std::move(failed->error);
    }
  }
  return std::unexpected(std::move(current));
}

#ifdef NORVA_TESTING
namespace testing {
void set_release_recovery_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  reply_hook = std::move(hook);
}
}  // namespace testing
#endif

}  // namespace norva::launcher
