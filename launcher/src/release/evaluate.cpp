/*
 * Asks the control plane for a release decision and hands it back only once the signed envelope in
 * the answer has been verified. The base address is checked and extended first, the request is
 * turned into JSON, and the post then goes out directly, over IPv4 and at last through the
 * recovery path, each step taken only when the failure before it allows. All routes share one time
 * budget counted from a single start. Whatever answer arrives first is judged by status, final
 * address, size, shape and signature, in that order. Failures come back as error values.
 */
#include "launcher/src/release/evaluate.h"

#include <algorithm>
#include <chrono>

#include "base/net/url.h"
#include "base/time/clock.h"
#include "launcher/src/release/network_recovery.h"
#include "launcher/src/release/policy.h"
#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using base::fail;
using std::chrono::milliseconds;

base::Error no_answer(http::HttpError error) {
  return std::move(error).into_error().context("control plane nao respondeu");
}

// The evaluate address: the base text without trailing "/" plus the path.
base::Result<std::string> evaluate_address(std::string_view base_address) {
  auto url = base::parse_url(base_address);
  if (!url) return fail(base::Error("endereco nao e uma URL").context("URL do control plane invalida"));
  const bool allowed_host = url->host() && (url->host()->text == config::kApiHost ||
                                            url->host()->text == config::kSiblingApiHost);
  // Both tests run on the parsed URL before anything is sent, so a plain http base or a foreign
  // host fails without network traffic.
  if (url->scheme() != "https" || !allowed_host) return fail("control plane fora da allowlist");
  // A base ending in "//" loses both slashes. A doubled slash would also make the path differ from
  // the one validate_control_plane_url compares exactly.
  std::string address(base_address);
  while (address.ends_with('/')) address.pop_back();
  return address + "/v1/client-releases/evaluate";
}

// Attempt 3: the request goes to addresses found through DNS-over-HTTPS,
// when the failure is one a broken resolver or route explains and the
// evaluate address is one that recovery may pin.
http::HttpResult<http::Response> recover_release(const LauncherHttpClients& clients, const http::Request& request,
                                                 http::HttpError error, base::MonotonicTime start) {
  // The error is handed back unchanged, so without recovery the caller sees why the ordinary
  // routes failed.
  if (!is_recoverable_network_failure(error) || !clients.dohResolver) return std::unexpected(std::move(error));
  auto host = validate_control_plane_url(request.url);
  if (!host) return std::unexpected(std::move(error));
  if (clients.exchangeBudget < milliseconds(0) || clients.exchangeBudget > base::MonotonicTime::max() - start)
    return std::unexpected(std::move(error));
  // The deadline counts from the start of the whole exchange: with a 20 s budget and 12 s already
  // used, recovery has 8 s.
  return run_release_recovery(clients, std::move(error), *host, start + clients.exchangeBudget, request);
}

// Sends through the direct and IPv4-only routes; the first response of any
// status ends the sequence.
http::HttpResult<http::Response> send_with_fallbacks(const LauncherHttpClients& clients, http::Request request,
                                                     base::MonotonicTime start) {
  const auto deadline = start + clients.exchangeBudget;
  // Past the deadline the difference is negative; the clamp makes it zero.
  auto remaining = [&] {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - base::monotonic_now()));
  };
  // An attempt gets what is left, not a budget of its own: if the first one gives up after 5 s of
  // 20, the IPv4 one may take about 15.
  request.timeout = remaining();
  auto response = clients.noRedirectClient.send(request);
  if (response) return response;
  http::HttpError error = std::move(response.error());
  // A name that did not resolve, with no time-out or socket failure beside it, skips the IPv4
  // client and goes on to the recovery test.
  if (is_connect_failure(error)) {
    if (remaining() == milliseconds(0)) return std::unexpected(std::move(error));
    request.timeout = remaining();
    auto second = clients.ipv4Client.send(request);
    if (second) return second;
    // From here the IPv4 failure counts: it decides on recovery and is what the caller sees if
    // nothing else works.
    error = std::move(second.error());
  }
  if (!is_recoverable_network_failure(error)) return std::unexpected(std::move(error));
  // Recovery sets a new time-out for each address from the shared deadline, so the one for this
  // route is dropped.
  request.timeout.reset();
  return recover_release(clients, request, std::move(error), start);
}

base::Result<ReleaseEvaluation> handle_answer(http::Response& response, const TrustedReleaseKeys& keys,
                                              const ReleaseRequest& request) {
  const int status = response.status();
  if (status >= 400 && status <= 599) return fail(response.status_error().context("control plane recusou a consulta"));
  // The control plane clients follow no redirects, so a 3xx arrives here as an ordinary response
  // and has to be refused explicitly.
  if (status >= 300 && status <= 399) return fail("control plane recusou a consulta: redirect nao permitido");
  auto final_url = base::parse_url(response.url());
  if (!final_url || final_url->scheme() != "https") return fail("consulta de release saiu de HTTPS");
  auto body = response.read_body(kEvaluateAnswerMaxBytes);
  if (!body) return fail(std::move(body.error()).into_error().context("resposta do control plane invalida"));
  auto answer = json::read_record<EvaluateResponse>(*body);
  if (!answer) return fail(std::move(answer.error().context("resposta do control plane invalida")));
  // This flag is read before the signature is checked, but it can only turn an answer down.
  if (!answer->ok) return fail("control plane retornou ok=false");
  // The decision comes out of the verification, which gets the request as well as the keys and the
  // current time.
  auto decision = verify_signed_envelope(keys, answer->envelope, request, release_clock_now(), false);
  if (!decision) return fail(std::move(decision.error()));
  return ReleaseEvaluation{std::move(*decision), std::move(answer->envelope)};
}

}  // namespace

base::Result<ReleaseEvaluation> evaluate_release_at(std::string_view base_address, const LauncherHttpClients& clients,
                                                    const TrustedReleaseKeys& keys, const ReleaseRequest& request) {
  auto address = evaluate_address(base_address);
  if (!address) return fail(std::move(address.error()));
  // Taken before the body is built, so that work also counts against the exchange budget.
  const auto start = base::monotonic_now();
  auto body = json::to_json(request);
  if (!body) return fail(std::move(body.error()));
  http::Request post = http::Request::post(*address, std::move(*body));
  post.headers.set("cache-control", "no-cache");
  post.headers.set("content-type", "application/json");
  auto response = send_with_fallbacks(clients, std::move(post), start);
  // Only a failure to get any response gains this context; handle_answer words its own refusals.
  if (!response) return fail(no_answer(std::move(response.error())));
  return handle_answer(*response, keys, request);
}

base::Result<ReleaseEvaluation> evaluate_release(const LauncherHttpClients& clients, const TrustedReleaseKeys& keys,
                                                 const ReleaseRequest& request) {
  return evaluate_release_at(config::kControlPlaneOrigin, clients, keys, request);
}

}  // namespace norva::launcher
