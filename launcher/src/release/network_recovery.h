// Release recovery: when the control plane cannot be reached by its name,
// the evaluate request goes once more to the addresses DNS-over-HTTPS finds,
// each through a fresh client pinned to that one address that still speaks
// TLS to (and checks the certificate of) the real host name. Also the
// sorting of network failures: which ones a broken resolver, a hijacked name
// or a broken address family can explain, so another route may help.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/http/http.h"
#include "base/http/http_error.h"
#include "base/time/clock.h"
#include "launcher/src/release/doh_answer.h"
#include "launcher/src/release/http_clients.h"

namespace norva::launcher {

// Arose while connecting and is a time-out or one of the socket failures of
// a route that does not work (refused, reset, unreachable, aborted, ...).
bool is_connect_failure(const http::HttpError& error);

// The name led nowhere or somewhere wrong: the resolver found no address, or
// the server holds no certificate for the name (unknown issuer, other name).
bool chain_has_name_resolution_failure(const http::HttpError& error);

// Arose while connecting, and one of the two above holds.
bool is_recoverable_network_failure(const http::HttpError& error);

// The host of an evaluate address that is https on port 443, without
// credentials, query or fragment, with exactly the evaluate path, on an
// allowlisted host; the host as the allowlist holds it.
std::optional<std::string> validate_control_plane_url(std::string_view address);

// The addresses DNS-over-HTTPS gives for the host and family (port 443, in
// answer order), or none whatever the reason.
std::optional<std::vector<SocketAddress>> resolve_recovery_addresses(const LauncherHttpClients& clients,
                                                                     const std::string& host, DnsFamily family,
                                                                     base::MonotonicTime deadline);

struct ReleaseRecoveryJob {
  std::shared_ptr<const HttpBuilderFactory> builderFactory;
  std::string host;
  std::chrono::milliseconds connectBudget{};
  SocketAddress address;
  base::MonotonicTime deadline;
  http::Request request;
};

namespace recovery_outcome {
struct Failed {
  http::HttpError error;
};
struct NotAttempted {};
struct NoReply {};
}  // namespace recovery_outcome

using ReleaseRecoveryOutcome =
    std::variant<http::Response, recovery_outcome::Failed, recovery_outcome::NotAttempted, recovery_outcome::NoReply>;

inline constexpr unsigned kReleaseRecoveryMaxWorkers = 2;

// Sends the job's request on a "norva-release-recovery" worker, if one of the
// two places is free, and waits for its reply no longer than the deadline.
ReleaseRecoveryOutcome spawn_release_recovery(const std::shared_ptr<std::atomic<unsigned>>& in_flight,
                                              base::MonotonicTime deadline, ReleaseRecoveryJob job);

// The IPv6 pass, then the IPv4 pass, at most two addresses each: the first
// response, or the error the exchange fails with (`current` unless a failure
// that is not recoverable decides).
http::HttpResult<http::Response> run_release_recovery(const LauncherHttpClients& clients, http::HttpError current,
                                                      const std::string& host, base::MonotonicTime deadline,
                                                      const http::Request& request);

#ifdef NORVA_TESTING
namespace testing {
// Called by a recovery worker just before it sends its reply (nullptr: none).
void set_release_recovery_hook(std::function<void()> hook);
}  // namespace testing
#endif

}  // namespace norva::launcher
