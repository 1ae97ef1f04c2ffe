/*
 * Checks the settings of each built client and the starting state of the bundle. The tests read
 * the settings back from the clients, so no request is sent.
 */
#include "launcher/src/release/http_clients.h"

#include <gtest/gtest.h>

#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct ExpectedSettings {
  const char* name;
  const char* user_agent;
  milliseconds connect_timeout;
  milliseconds timeout;
  unsigned redirect_hops;
  bool retries;
  std::optional<std::string> local_address;
  bool https_only;
};

// The trace adds the client's name to a failed check, since the same expectations run for several
// clients.
void expect_settings(const http::ClientBuilder& s, const ExpectedSettings& want) {
  SCOPED_TRACE(want.name);
  EXPECT_EQ(s.default_headers.get("User-Agent"), want.user_agent);
  EXPECT_EQ(s.default_headers.get("Accept"), "*/*");
  // The count catches a header that was added beside the base one instead of replacing it.
  EXPECT_EQ(s.default_headers.entries().size(), 2u);
  EXPECT_EQ(s.connect_timeout, want.connect_timeout);
  EXPECT_EQ(s.timeout, want.timeout);
  // Zero hops stands for no redirects at all, 10 for the base limit.
  EXPECT_EQ(s.redirects.max_hops, want.redirect_hops);
  EXPECT_EQ(s.automatic_retries, want.retries);
  EXPECT_EQ(s.local_address, want.local_address);
  EXPECT_EQ(s.https_only, want.https_only);
  // Pinning a host to an address belongs to the recovery worker's own clients; one of these
  // carrying it would bypass normal name lookup.
  EXPECT_FALSE(s.resolve.has_value());
}

TEST(HttpClientsTest, EachClientHasTheSettingsOfItsJob) {
  auto clients = build_http_clients();
  ASSERT_TRUE(clients) << clients.error().to_string();
  const char* launcher = "Norva-Launcher/0.1.0";
  // The base builder and the default client must agree, as the latter is built from it without
  // changes.
  expect_settings(new_launcher_http_builder(), {"base", launcher, seconds(8), seconds(20), 10, true, {}, false});
  expect_settings(clients->defaultClient.settings(),
                  {"default", launcher, seconds(8), seconds(20), 10, true, {}, false});
  expect_settings(clients->noRedirectClient.settings(),
                  {"no-redirect", launcher, seconds(5), seconds(20), 0, false, {}, false});
  expect_settings(clients->ipv4Client.settings(),
                  {"ipv4-only", launcher, seconds(5), seconds(20), 0, false, "0.0.0.0", false});
  ASSERT_TRUE(clients->dohResolver.has_value());
  // This client differs from the base in every setting checked except the accept header, the local
  // address and the absent pin.
  expect_settings(clients->dohResolver->client->settings(),
                  {"dns-over-https", "Norva-DNS-Recovery/1", seconds(2), seconds(4), 0, false, {}, true});
}

TEST(HttpClientsTest, BundleStartsIdleWithTheExchangeBudget) {
  auto clients = build_http_clients();
  ASSERT_TRUE(clients);
  EXPECT_EQ(clients->exchangeBudget, seconds(20));
  EXPECT_EQ(clients->releaseRecoveryInFlight->load(), 0u);
  EXPECT_TRUE(clients->aaaaEnabled);
  EXPECT_EQ(clients->dohResolver->endpoint, config::kDohEndpoint);
  // Each call of the factory is a fresh base builder, untouched by earlier changes.
  http::ClientBuilder first = (*clients->builderFactory)();
  // Changing the first builder and then asking for a second shows that the factory shares no
  // builder between calls.
  first.redirects = http::RedirectPolicy::none();
  EXPECT_EQ((*clients->builderFactory)().redirects.max_hops, 10u);
}

}  // namespace
}  // namespace norva::launcher
