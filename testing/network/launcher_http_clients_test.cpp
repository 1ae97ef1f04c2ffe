// The launcher's client bundle against the local release world.
#include <gtest/gtest.h>

#include "launcher/src/release/http_clients.h"
#include "norva/build_config.h"
#include "testing/release_world/world_client.h"

namespace norva::launcher {
namespace {

using nlohmann::json;

// The world also serves the configured service hosts under their names.
std::string api_url(const std::string& path) { return std::string("https://") + config::kApiHost + path; }
std::string cdn_url(const std::string& path) { return std::string("https://") + config::kCdnHost + path; }

// Each test gets a world and a freshly built client bundle, both held in optionals because they
// exist only once SetUp() has succeeded.
class LauncherHttpClientsWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto world = release_world::ReleaseWorld::connect();
    ASSERT_TRUE(world) << world.error().to_string();
    world_.emplace(std::move(*world));
    auto clients = build_http_clients();
    ASSERT_TRUE(clients) << clients.error().to_string();
    clients_.emplace(std::move(*clients));
  }

  std::optional<release_world::ReleaseWorld> world_;
  std::optional<LauncherHttpClients> clients_;
};

TEST_F(LauncherHttpClientsWorldTest, OnlyTheResolverClientPresentsItsOwnUserAgent) {
  // The "*" script also answers under the API host, the name all five requests below use.
  ASSERT_TRUE(world_->script("*", "/who", json::array({{{"body", "ok"}}})));
  // The factory hands out a builder and not a finished client, so a caller can still change
  // settings, here the redirects, before building.
  auto recovery = (*clients_->builderFactory)();
  recovery.redirects = http::RedirectPolicy::none();
  const std::pair<const http::Client*, const char*> cases[] = {
      {&clients_->defaultClient, "Norva-Launcher/0.1.0"},
      {&clients_->noRedirectClient, "Norva-Launcher/0.1.0"},
      {&clients_->ipv4Client, "Norva-Launcher/0.1.0"},
      {clients_->dohResolver->client.get(), "Norva-DNS-Recovery/1"},
  };
  // The order matters: the world records requests as they come, and the expected agents below are
  // matched by index. The worker is sent last and becomes the fifth.
  for (const auto& [client, agent] : cases) {
    auto r = client->send(http::Request::get(api_url("/who")));
    ASSERT_TRUE(r) << agent << ": " << r.error().message();
    EXPECT_EQ(r->status(), 200);
  }
  auto worker = recovery.build();
  ASSERT_TRUE(worker);
  ASSERT_TRUE(worker->send(http::Request::get(api_url("/who"))));

  auto seen = world_->requests_for(config::kApiHost, "/who");
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 5u);
  const char* expected[] = {"Norva-Launcher/0.1.0", "Norva-Launcher/0.1.0", "Norva-Launcher/0.1.0",
                            "Norva-DNS-Recovery/1", "Norva-Launcher/0.1.0"};
  for (size_t i = 0; i < 5; ++i) {
    // Collects every user-agent header, so a default sent alongside a second value fails the
    // comparison with a list of exactly one.
    std::vector<std::string> agents;
    for (const auto& h : (*seen)[i]["headers"]) {
      if (http::header_name_equals(h[0].get<std::string>(), "user-agent")) agents.push_back(h[1]);
      // Accept need not be present, but when it is sent it must be the wildcard.
      if (http::header_name_equals(h[0].get<std::string>(), "accept")) {
        EXPECT_EQ(h[1], "*/*");
      }
    }
    EXPECT_EQ(agents, std::vector<std::string>{expected[i]}) << i;
  }
}

TEST_F(LauncherHttpClientsWorldTest, ControlPlaneClientsLeaveRedirectsToTheCaller) {
  ASSERT_TRUE(world_->script(config::kApiHost, "/moved", json::array({{{"redirect", cdn_url("/x")}}})));
  ASSERT_TRUE(world_->script(config::kCdnHost, "/x", json::array({{{"body", "x"}}})));
  // Both clients hand back the 302 itself, so the caller can treat a redirect from the control
  // plane as a refusal.
  EXPECT_EQ(clients_->noRedirectClient.send(http::Request::get(api_url("/moved")))->status(), 302);
  EXPECT_EQ(clients_->ipv4Client.send(http::Request::get(api_url("/moved")))->status(), 302);
  // The default client follows the same redirect across hosts, which shows that the 302 above is
  // down to the clients and not to the script.
  auto followed = clients_->defaultClient.send(http::Request::get(api_url("/moved")));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(followed->url(), cdn_url("/x"));
}

TEST_F(LauncherHttpClientsWorldTest, ResolverClientRefusesACleartextEndpoint) {
  // The kind https_only shows that the scheme was refused, and not that the lookup or the
  // connection failed.
  auto r = clients_->dohResolver->client->send(http::Request::get("http://doh.resolver.test/resolve?name=x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::FailureKind::https_only);
}

}  // namespace
}  // namespace norva::launcher
