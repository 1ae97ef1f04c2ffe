// The set-up the release tests share: a connection to the local release world
// and, for the tests that talk to it as the launcher does, the launcher's HTTP
// clients and its trusted release keys. A derived SetUp calls the base one
// first and returns when it failed.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"
#include "testing/release_world/world_client.h"

namespace norva::testing_support {

class ReleaseWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto world = release_world::ReleaseWorld::connect();
    ASSERT_TRUE(world) << world.error().to_string();
    world_.emplace(std::move(*world));
  }

  std::optional<release_world::ReleaseWorld> world_;
};

class ReleaseClientTest : public ReleaseWorldTest {
 protected:
  void SetUp() override {
    ReleaseWorldTest::SetUp();
    if (HasFatalFailure()) return;
    auto clients = launcher::build_http_clients();
    ASSERT_TRUE(clients) << clients.error().to_string();
    clients_.emplace(std::move(*clients));
    auto keys = launcher::load_release_public_key();
    ASSERT_TRUE(keys) << keys.error().to_string();
    keys_.emplace(std::move(*keys));
  }

  std::optional<launcher::LauncherHttpClients> clients_;
  std::optional<launcher::TrustedReleaseKeys> keys_;
};

}  // namespace norva::testing_support
