/*
 * Builds the HTTP clients the launcher uses and packs them into one bundle with the shared
 * recovery state. All of them start from one base builder; the control plane and resolver clients
 * then tighten it. The first build that fails ends the work, so a caller gets a complete bundle or
 * an error.
 */
#include "launcher/src/release/http_clients.h"

#include <utility>

#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using std::chrono::seconds;

constexpr const char* kUserAgent = "Norva-Launcher/0.1.0";
constexpr const char* kDohUserAgent = "Norva-DNS-Recovery/1";

// Settings shared by every client that talks to the control plane or the
// resolver: a 3xx answer is the caller's to judge, and nothing is re-sent.
http::ClientBuilder no_redirect_builder(std::chrono::milliseconds connect_timeout) {
  // Headers and the 20 s total time-out carry over from the base builder unless a caller changes
  // them afterwards.
  http::ClientBuilder b = new_launcher_http_builder();
  b.redirects = http::RedirectPolicy::none();
  b.automatic_retries = false;
  b.connect_timeout = connect_timeout;
  return b;
}

}  // namespace

http::ClientBuilder new_launcher_http_builder() {
  http::ClientBuilder b;
  b.default_headers.set("user-agent", kUserAgent);
  b.default_headers.set("accept", "*/*");
  b.connect_timeout = seconds(8);
  b.timeout = seconds(20);
  b.redirects = http::RedirectPolicy::limited(10);
  return b;
}

std::shared_ptr<const HttpBuilderFactory> launcher_http_builder_factory() {
  // Shared ownership lets a recovery job on a detached worker keep the factory after the bundle is
  // gone.
  return std::make_shared<const HttpBuilderFactory>(&new_launcher_http_builder);
}

base::Result<LauncherHttpClients> build_http_clients() {
  auto default_client = new_launcher_http_builder().build();
  if (!default_client) return std::unexpected(std::move(default_client.error()));

  auto no_redirect = no_redirect_builder(seconds(5)).build();
  if (!no_redirect) return std::unexpected(std::move(no_redirect.error()));

  http::ClientBuilder ipv4 = no_redirect_builder(seconds(5));
  // Binding the local end to the IPv4 wildcard address keeps this client off IPv6 routes, which
  // helps where IPv6 is broken.
  ipv4.local_address = "0.0.0.0";
  auto ipv4_client = ipv4.build();
  if (!ipv4_client) return std::unexpected(std::move(ipv4_client.error()));

  http::ClientBuilder doh = no_redirect_builder(seconds(2));
  // Setting the header replaces the launcher's value, so just one user-agent is sent.
  doh.default_headers.set("user-agent", kDohUserAgent);
  doh.timeout = seconds(4);
  doh.https_only = true;
  auto doh_client = doh.build();
  if (!doh_client) return std::unexpected(std::move(doh_client.error()));

  // The in-flight counter is shared, not copied by value, because workers that outlive their
  // caller still have to count down the same number.
  return LauncherHttpClients{
      .builderFactory = launcher_http_builder_factory(),
      .releaseRecoveryInFlight = std::make_shared<std::atomic<unsigned>>(0),
      .dohResolver =
          make_doh_resolver(config::kDohEndpoint, std::make_shared<const http::Client>(std::move(*doh_client))),
      .aaaaEnabled = true,
      .defaultClient = std::move(*default_client),
      .noRedirectClient = std::move(*no_redirect),
      .ipv4Client = std::move(*ipv4_client),
      .exchangeBudget = seconds(20),
  };
}

}  // namespace norva::launcher
