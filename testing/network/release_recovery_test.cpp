// Release recovery end to end: the system resolver fails and the control
// plane is reached at addresses the world's DNS-over-HTTPS service gives.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "base/net/url.h"
#include "base/text/text.h"
#include "base/time/clock.h"
#include "launcher/src/release/doh_answer.h"
#include "launcher/src/release/evaluate.h"
#include "launcher/src/release/network_recovery.h"
#include "norva/build_config.h"
#include "testing/network/release_world_fixture.h"
#include "testing/network/scripted_resolver.h"
#include "testing/release_world/world_client.h"

namespace norva::launcher {
namespace {

using nlohmann::json;

const std::string kPath = "/v1/client-releases/evaluate";
// Nothing listens at these: a connection there is refused at once.
const std::string kDeadV4 = "127.78.0.1";
const std::string kDeadV6a = "::ffff:127.78.0.1";
const std::string kDeadV6b = "::ffff:127.78.0.2";

ReleaseRequest request() { return {build_release_identity(), "1.4.0", "b140", "install_abcdefghijklmnop"}; }

json decision_payload() {
  return {{"schemaVersion", 1},
          {"issuedAt", "$now"},
          {"validUntil", "$now+3600"},
          {"offlineValidUntil", "$now+86400"},
          {"request", "$request"},
          {"policy", nullptr},
          {"decision", "allow"},
          {"reason", "up to date"},
          {"allowed", true},
          {"enforced", false},
          {"rolloutBucket", 17},
          {"updateArtifact", nullptr},
          {"fallbackArtifact", nullptr}};
}

class ReleaseRecoveryTest : public testing_support::ReleaseClientTest {
 protected:
  void SetUp() override {
    ReleaseClientTest::SetUp();
    if (HasFatalFailure()) return;
    doh_host_ = base::parse_url(config::kDohEndpoint)->host()->text;
    testing::admit_loopback(true);
    ASSERT_TRUE(
        world_->script(config::kApiHost, kPath, json::array({{{"envelope", {{"payload", decision_payload()}}}}})));
  }
  void TearDown() override {
    testing::admit_loopback(false);
    testing::set_release_recovery_hook(nullptr);
    testing_support::clear_resolver_scripts();
  }

  // The control plane's name is left to the system resolver, which finds
  // nothing, or is mapped to `address`.
  void api_host_resolves_to(std::optional<std::string> address) {
    std::map<std::string, std::vector<std::string>> map;
    for (const auto& [name, a] : world_->hosts()) {
      if (name != config::kApiHost) map[name] = {a};
    }
    if (address) map[config::kApiHost] = {*address};
    http::testing::set_resolve_map(std::move(map));
    testing_support::script_resolver(config::kApiHost, {});
  }
  void doh_answers(std::vector<std::string> v6, std::vector<std::string> v4) {
    ASSERT_TRUE(world_->script(doh_host_, "/resolve", json::array({{{"doh", {{"AAAA", v6}, {"A", v4}}}}})));
  }
  // The record types asked of the DNS-over-HTTPS service, in order.
  std::vector<std::string> doh_types() {
    std::vector<std::string> types;
    auto seen = world_->requests_for(doh_host_, "/resolve");
    for (const auto& r : *seen) {
      auto url = base::parse_url("https://x" + r["path"].get<std::string>());
      const std::string query = url->query().value_or("");
      types.push_back(query.find("&type=28&") != std::string::npos ? "AAAA" : "A");
    }
    return types;
  }
  size_t evaluations_seen() { return world_->requests_for(config::kApiHost, kPath)->size(); }
  base::Result<ReleaseEvaluation> evaluate() { return evaluate_release(*clients_, *keys_, request()); }
  const std::string& api_address() { return world_->address_of(config::kApiHost); }

  std::string doh_host_;
};

TEST_F(ReleaseRecoveryTest, SystemResolverFailsAndThePinnedAddressAnswers) {
  api_host_resolves_to(std::nullopt);
  doh_answers({}, {api_address()});
  auto r = evaluate();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->decision.request, request());
  EXPECT_EQ(doh_types(), (std::vector<std::string>{"AAAA", "A"}));
  auto seen = world_->requests_for(config::kApiHost, kPath);
  ASSERT_EQ(seen->size(), 1u);
  // TLS and the request still name the real host.
  bool host_header = false;
  for (const auto& h : (*seen)[0]["headers"]) host_header |= h[0] == "Host" && h[1] == config::kApiHost;
  EXPECT_TRUE(host_header);
  auto doh = world_->requests_for(doh_host_, "/resolve");
  bool agent = false;
  for (const auto& h : (*doh)[0]["headers"])
    agent |= base::lower_ascii(h[0].get<std::string>()) == "user-agent" && h[1] == "Norva-DNS-Recovery/1";
  EXPECT_TRUE(agent);
}

// The world listens on IPv4 only; an IPv4-mapped address reaches it over an
// IPv6 socket, which Wine's sockets do not connect.
TEST_F(ReleaseRecoveryTest, Ipv6IsTriedFirst) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine does not connect IPv4-mapped IPv6 addresses";
#endif
  api_host_resolves_to(std::nullopt);
  doh_answers({"::ffff:" + api_address()}, {kDeadV4});
  auto r = evaluate();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(doh_types(), std::vector<std::string>{"AAAA"});
}

// Two IPv6 addresses refuse; a third that would answer is not tried, and
// the IPv4 pass gets the answer.
TEST_F(ReleaseRecoveryTest, AtMostTwoAddressesPerFamily) {
  api_host_resolves_to(std::nullopt);
  doh_answers({kDeadV6a, kDeadV6b, "::ffff:" + api_address()}, {api_address()});
  auto r = evaluate();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(doh_types(), (std::vector<std::string>{"AAAA", "A"}));
  EXPECT_EQ(evaluations_seen(), 1u);
}

TEST_F(ReleaseRecoveryTest, UnknownIssuerStaysRefusedThroughTheRecovery) {
  const std::string untrusted = world_->address_of("untrusted.norva.test");
  api_host_resolves_to(untrusted);
  doh_answers({}, {untrusted});
  auto r = evaluate();
  ASSERT_FALSE(r);
  const std::string error = r.error().to_string();
  EXPECT_TRUE(error.starts_with("control plane nao respondeu: server certificate refused: unknown issuer")) << error;
  EXPECT_EQ(doh_types(), (std::vector<std::string>{"AAAA", "A"})) << "the recovery ran";
  EXPECT_TRUE(world_->requests_for("untrusted.norva.test", kPath)->empty());
}

TEST_F(ReleaseRecoveryTest, LateReplyIsDiscarded) {
  api_host_resolves_to(std::nullopt);
  doh_answers({}, {api_address()});
  base::ScopedTestClock clock;
  // The worker's answer is ready only as the exchange's budget runs out.
  testing::set_release_recovery_hook([&] { clock.advance(clients_->exchangeBudget); });
  auto r = evaluate();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("control plane nao respondeu: host name not resolved"))
      << r.error().to_string();
  EXPECT_EQ(evaluations_seen(), 1u) << "the worker did get its response";
}

TEST_F(ReleaseRecoveryTest, BusyWorkerPlacesEndTheRecovery) {
  api_host_resolves_to(std::nullopt);
  doh_answers({}, {api_address()});
  clients_->releaseRecoveryInFlight->store(2);
  auto r = evaluate();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("control plane nao respondeu: host name not resolved"));
  EXPECT_EQ(evaluations_seen(), 0u);
  clients_->releaseRecoveryInFlight->store(0);
}

// The resolver against the world's service: the cache lifetime, TTL 0 and
// a chunked body over the limit.
TEST_F(ReleaseRecoveryTest, ResolverCachesByTtl) {
  base::ScopedTestClock clock;
  const auto& resolver = *clients_->dohResolver;
  // A worker frees its slot only after it has replied, so a question asked at once after an
  // uncached answer may find the slot still in flight; ask again until it is free.
  auto resolve = [&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto reply = recovery_resolve(resolver, config::kCdnHost, DnsFamily::ipv4,
                                    base::monotonic_now() + std::chrono::seconds(10));
      if (reply || reply.error() != DnsRecoveryFailure::Busy || std::chrono::steady_clock::now() > give_up)
        return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  auto queries = [&] { return world_->requests_for(doh_host_, "/resolve")->size(); };
  ASSERT_TRUE(world_->script(doh_host_, "/resolve", json::array({{{"doh", {{"A", {"127.0.0.5"}}, {"ttl", 600}}}}})));
  ASSERT_TRUE(resolve());
  clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(address_text(resolve().value()[0]), "127.0.0.5");
  EXPECT_EQ(queries(), 1u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(world_->script(doh_host_, "/resolve", json::array({{{"doh", {{"A", {"127.0.0.6"}}, {"ttl", 0}}}}})));
  EXPECT_EQ(address_text(resolve().value()[0]), "127.0.0.6");
  EXPECT_EQ(address_text(resolve().value()[0]), "127.0.0.6");
  EXPECT_EQ(queries(), 3u) << "TTL 0 is never cached";

  ASSERT_TRUE(world_->script(
      doh_host_, "/resolve",
      json::array(
          {{{"bodySize", 16385}, {"chunked", true}, {"headers", {{"Content-Type", "application/dns-json"}}}}})));
  EXPECT_EQ(resolve().error(), DnsRecoveryFailure::TooLarge);
}

}  // namespace
}  // namespace norva::launcher
