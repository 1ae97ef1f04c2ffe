// The launcher's HTTP clients, built once per run and lent to every flow
// that uses the network (all but the diagnostics upload).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http/http.h"
#include "launcher/src/release/doh_resolver.h"

namespace norva::launcher {

// Hands out a new builder with the launcher's base settings; the release
// recovery workers build their own clients through it.
using HttpBuilderFactory = std::function<http::ClientBuilder()>;

struct LauncherHttpClients {
  std::shared_ptr<const HttpBuilderFactory> builderFactory;
  std::shared_ptr<std::atomic<unsigned>> releaseRecoveryInFlight;
  std::optional<DohResolver> dohResolver;
  bool aaaaEnabled = true;
  http::Client defaultClient;     // downloads; follows up to 10 redirects
  http::Client noRedirectClient;  // the control plane, first attempt
  http::Client ipv4Client;        // the control plane over IPv4 only
  std::chrono::milliseconds exchangeBudget{};
};

// user-agent "Norva-Launcher/0.1.0", accept "*/*", connect time-out 8 s,
// total time-out 20 s, redirects followed (at most 10).
http::ClientBuilder new_launcher_http_builder();

std::shared_ptr<const HttpBuilderFactory> launcher_http_builder_factory();

// The whole bundle, or the first client build error.
base::Result<LauncherHttpClients> build_http_clients();

}  // namespace norva::launcher
