// The evaluate exchange against the local control plane, which signs its
// decisions with an implementation independent of ours.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/time/clock.h"
#include "launcher/src/release/evaluate.h"
#include "norva/build_config.h"
#include "testing/network/release_world_fixture.h"
#include "testing/network/scripted_resolver.h"
#include "testing/release_world/world_client.h"

namespace norva::launcher {
namespace {

using nlohmann::json;

// Tests script and count requests under this one path, so it has to be the path evaluate_release()
// posts to.
const std::string kPath = "/v1/client-releases/evaluate";

// Builds an equal request on every call, so a test can compare the decision's request with a fresh
// request(). The literal body in the first test spells out the same values and has to change along
// with them.
ReleaseRequest request() { return {build_release_identity(), "1.4.0", "b140", "install_abcdefghijklmnop"}; }

// A decision for the posted request, issued now; the world fills the times.
json decision_payload() {
  // The validity times are relative to the moment of the answer: one hour for use online, 24 hours
  // (86400 s) offline. A test that needs a different decision changes a copy of this object.
  json d = {{"schemaVersion", 1},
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
  return d;
}

// The world, the clients and the keys come from the base fixture. A test scripts an answer first,
// then runs the exchange, then looks at what the world recorded.
class EvaluateReleaseTest : public testing_support::ReleaseClientTest {
 protected:
  // Takes an array of responses. Calling it again within a test sets the answer for the next
  // exchange, which the loops over cases depend on.
  void answer(json responses) { ASSERT_TRUE(world_->script(config::kApiHost, kPath, responses)); }
  // Turns success into the word "accepted", so a test can compare strings without touching the
  // error of a result that has none.
  std::string error_of(const base::Result<ReleaseEvaluation>& r) { return r ? "accepted" : r.error().to_string(); }
  base::Result<ReleaseEvaluation> evaluate() { return evaluate_release(*clients_, *keys_, request()); }
  // The count runs on through later answer() calls: the IPv6 test sees 1 after its first exchange
  // and 2 after its second.
  size_t requests_seen() { return world_->requests_for(config::kApiHost, kPath)->size(); }

  // The control plane's name goes to the system resolver, which answers as
  // `script` says, instead of the world's map.
  void resolve_api_by_system(testing_support::ResolverScript script) {
    // Leaves only the API host out of the map. The other names keep the world's addresses, so just
    // this one lookup reaches the scripted resolver.
    auto hosts = world_->hosts();
    std::map<std::string, std::vector<std::string>> map;
    for (const auto& [name, address] : hosts) {
      if (name != config::kApiHost) map[name] = {address};
    }
    http::testing::set_resolve_map(std::move(map));
    testing_support::script_resolver(config::kApiHost, std::move(script));
  }
  // Resolver scripts are set through a free function and are not members of the fixture, so they
  // are cleared here to keep them out of the next test.
  void TearDown() override { testing_support::clear_resolver_scripts(); }

};

TEST_F(EvaluateReleaseTest, SignedDecisionIsVerifiedEndToEnd) {
  // The script gives only the payload. The key id checked below comes from the world, which wraps
  // the payload in a signed envelope.
  answer(json::array({{{"envelope", {{"payload", decision_payload()}}}}}));
  auto r = evaluate();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->decision.request, request());
  EXPECT_EQ(r->decision.decision, "allow");
  EXPECT_EQ(r->envelope.keyId, "test-release-key");

  auto seen = world_->requests_for(config::kApiHost, kPath);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0]["method"], "POST");
  // The body is the compact request, keys in wire order.
  EXPECT_EQ((*seen)[0]["body"],
            R"({"productId":"norva-ambervoltic","component":"client","platform":"windows","arch":"x86_64",)"
            R"("channel":"beta","currentVersion":"1.4.0","buildId":"b140","installationId":"install_abcdefghijklmnop"})");
}

TEST_F(EvaluateReleaseTest, AnswerRefusals) {
  // The signed payload is good here. The additional member `note` alone causes the refusal, and
  // the error has to name it.
  json extra_key = {{"envelope", {{"payload", decision_payload()}}}, {"extraKeys", {{"note", 1}}}};
  json other_installation = decision_payload();
  // Puts a full request in place of the "$request" marker, so the world signs a decision for
  // another installation instead of echoing the posted one.
  other_installation["request"] = json::parse(
      norva::json::to_json(ReleaseRequest{build_release_identity(), "1.4.0", "b140", "install_someoneelse00000"})
          .value());
  // Only the start of the error is compared, as the rest may carry details of the parser. The 204
  // case passes the status check and fails later, as an invalid answer, because it has no body to
  // parse.
  struct Case {
    const char* name;
    json response;
    std::string error_start;
  } cases[] = {
      {"redirect", {{"status", 302}, {"redirect", "https://api.tovrel.example/elsewhere"}},
       "control plane recusou a consulta: redirect nao permitido"},
      {"not found", {{"status", 404}}, "control plane recusou a consulta: HTTP status 404"},
      {"unavailable", {{"status", 503}}, "control plane recusou a consulta: HTTP status 503"},
      {"no content", {{"status", 204}}, "resposta do control plane invalida: "},
      {"2 MiB body", {{"bodySize", 2 << 20}}, "resposta do control plane invalida: "},
      {"not json", {{"body", "hello"}}, "resposta do control plane invalida: "},
      {"ok false", {{"envelope", {{"payload", "not even json"}}}, {"ok", false}}, "control plane retornou ok=false"},
      {"undeclared key", extra_key, "resposta do control plane invalida: unknown field `note`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(json::array({c.response}));
    std::string error = error_of(evaluate());
    // An accepted answer ends the test at once; a wrong error text only marks its case and lets
    // the loop go on.
    ASSERT_NE(error, "accepted");
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
  }
  // Envelope and decision refusals are the whole error, with no context.
  struct Whole {
    const char* name;
    json response;
    const char* error;
  } whole[] = {
      {"bad signature", {{"envelope", {{"payload", decision_payload()}, {"corrupt", "signature"}}}},
       "assinatura da politica de release invalida"},
      {"other installation", {{"envelope", {{"payload", other_installation}}}},
       "resposta de release pertence a outra instalacao ou build"},
  };
  // These compare the full text. The first payload is good but its signature is spoilt; the second
  // is properly signed, so only the comparison with the posted request can refuse it.
  for (const auto& c : whole) {
    SCOPED_TRACE(c.name);
    answer(json::array({c.response}));
    EXPECT_EQ(error_of(evaluate()), c.error);
  }
}

TEST_F(EvaluateReleaseTest, TimeOutIsNotRetriedAndTheBudgetEndsTheExchange) {
  // Shorter than the scripted delay of 5 s, so the budget runs out before the answer comes.
  clients_->exchangeBudget = std::chrono::seconds(2);
  answer(json::array({{{"delay", 5}, {"envelope", {{"payload", decision_payload()}}}}}));
  const auto start = base::monotonic_now();
  std::string error = error_of(evaluate());
  const auto took = base::monotonic_now() - start;
  EXPECT_TRUE(error.starts_with("control plane nao respondeu: ")) << error;
  // Below the 5 s delay, so the exchange cannot have waited for the answer. Two attempts of 2 s
  // each would still fit under 4.5 s, which is why the request count is needed to rule out a
  // retry.
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_EQ(requests_seen(), 1u);
}

// An IPv6 route that refuses while IPv4 works: the direct attempt fails to
// connect and the IPv4-only attempt gets the answer, within what remains of
// the budget.
TEST_F(EvaluateReleaseTest, RefusedIpv6RouteFallsBackToIpv4WithTheRemainingBudget) {
  // An IPv4-mapped IPv6 address where nothing listens refuses at once.
  resolve_api_by_system({.any_family = {"::ffff:127.78.0.1"}, .ipv4_only = {world_->address_of(config::kApiHost)}});
  // Leaves room for the 1 s delay of the first answer but not for the 5 s delay of the second.
  clients_->exchangeBudget = std::chrono::seconds(3);

  answer(json::array({{{"delay", 1}, {"envelope", {{"payload", decision_payload()}}}}}));
  auto r = evaluate();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->decision.request, request());
  // The refused attempt never reached the world, so only the IPv4 request is counted.
  EXPECT_EQ(requests_seen(), 1u);

  // The second attempt may take only what the first left.
  answer(json::array({{{"delay", 5}, {"envelope", {{"payload", decision_payload()}}}}}));
  const auto start = base::monotonic_now();
  std::string error = error_of(evaluate());
  const auto took = base::monotonic_now() - start;
  EXPECT_TRUE(error.starts_with("control plane nao respondeu: ")) << error;
  // The 3 s budget plus half a second of slack, still well before the delayed answer.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_EQ(requests_seen(), 2u);
}

// A resolver that never answers keeps neither attempt past the budget.
TEST_F(EvaluateReleaseTest, SilentResolverDoesNotOverrunTheBudget) {
  resolve_api_by_system({.silent = true});
  clients_->exchangeBudget = std::chrono::seconds(2);
  answer(json::array({{{"envelope", {{"payload", decision_payload()}}}}}));
  const auto start = base::monotonic_now();
  std::string error = error_of(evaluate());
  const auto took = base::monotonic_now() - start;
  EXPECT_TRUE(error.starts_with("control plane nao respondeu: ")) << error;
  // Two attempts with a full 2 s each would take 4 s, so this bound holds only if both share one
  // budget.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  // Without an address there is no connection, so the scripted answer stays unused.
  EXPECT_EQ(requests_seen(), 0u);
}

TEST_F(EvaluateReleaseTest, BaseAddressChecksComeBeforeTheNetwork) {
  answer(json::array({{{"envelope", {{"payload", decision_payload()}}}}}));
  const std::string host = config::kApiHost;
  // Trailing slashes on the base are accepted, and the request still arrives at kPath, as the
  // count at the end shows.
  EXPECT_TRUE(evaluate_release_at("https://" + host + "///", *clients_, *keys_, request()));
  // The right host without TLS, a foreign host over https, and an address with no host at all.
  const std::string refused[] = {"http://" + host, "https://other.example", "https://"};
  for (const auto& base : refused) {
    std::string error = error_of(evaluate_release_at(base, *clients_, *keys_, request()));
    // Either check may be the one that refuses, so both messages are accepted.
    EXPECT_TRUE(error == "control plane fora da allowlist" || error.starts_with("URL do control plane invalida"))
        << base << ": " << error;
  }
  // The single request belongs to the base with the slashes; the three refused ones added none.
  EXPECT_EQ(requests_seen(), 1u);
}

}  // namespace
}  // namespace norva::launcher
