/*
 * Pins down how a command line is split into switches and link candidates, and which texts count
 * as a restart pid. The pid cases run as a table against one own id, while the other tests pass
 * whole argument lists and check both what was recognised and what was left over.
 */
#include "launcher/src/flows/launch_arguments.h"

#include <gtest/gtest.h>

namespace norva::launcher {
namespace {

TEST(LaunchArguments, RestartPidTable) {
  const uint32_t own = 4242;
  // An empty `pid` marks a text that must be refused. 4294967295 is the largest value that fits
  // and 4294967296 the first that does not; 4242 is a valid number refused only because it equals
  // `own`.
  struct Case {
    const char* value;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"123", 123},         {"+123", 123},    {"4294967295", 4294967295u}, {"0007", 7},
      {"0", std::nullopt},  {"-5", std::nullopt}, {"", std::nullopt},    {"+", std::nullopt},
      {"4242", std::nullopt}, {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt},
      {" 12", std::nullopt}, {"12 ", std::nullopt}, {"1e3", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_restart_pid(c.value, own);
    if (c.pid) {
      // Stops the test here on a refusal, because the next line dereferences the result.
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(*r, *c.pid);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().to_string(), "pedido de reinicio do cliente invalido");
    }
  }
}

TEST(LaunchArguments, SwitchesAndLinkWalk) {
  auto a = read_launch_arguments({"--adopt", "versions/B", "tovrel://play?c=ABC", "--repair", "x",
                                  "--restart-after-client", "77", "--unknown", "-", "--"});
  EXPECT_EQ(a.adopt, "versions/B");
  EXPECT_TRUE(a.repair);
  EXPECT_EQ(a.restart_after_client, "77");
  EXPECT_FALSE(a.selfcheck);
  // "--" is a two-character switch; a one-character argument is offered.
  EXPECT_EQ(a.link_candidates, (std::vector<std::string>{"tovrel://play?c=ABC", "x", "-"}));

  // Here "--adopt" is not first, so it sets nothing, yet its value is still kept out of the links.
  // The restart switch comes last and has no value to take.
  auto late = read_launch_arguments({"x", "--adopt", "versions/B", "--selfcheck", "--restart-after-client"});
  EXPECT_FALSE(late.adopt);
  EXPECT_FALSE(late.selfcheck);
  EXPECT_TRUE(late.restart_without_value);
  EXPECT_EQ(late.link_candidates, (std::vector<std::string>{"x"}));

  EXPECT_TRUE(read_launch_arguments({"--adopt"}).adopt_without_value);
  EXPECT_TRUE(read_launch_arguments({"--selfcheck", "--repair"}).selfcheck);
}

TEST(LaunchArguments, LinkMarkerOffersOnlyTheNextArgument) {
  // A link with a quote arrives split: nothing after the link may act.
  auto a = read_launch_arguments({"--link", "tovrel://play?c=x\"", "--repair", "--restart-after-client", "1"});
  EXPECT_FALSE(a.repair);
  EXPECT_FALSE(a.restart_after_client);
  EXPECT_EQ(a.link_candidates, (std::vector<std::string>{"tovrel://play?c=x\""}));
  EXPECT_TRUE(read_launch_arguments({"--link"}).link_candidates.empty());
  // After "--link" even a text shaped like a switch is plain data: it is offered as the link and
  // does not turn on the self-check.
  EXPECT_EQ(read_launch_arguments({"--link", "--selfcheck"}).link_candidates,
            (std::vector<std::string>{"--selfcheck"}));
  EXPECT_FALSE(read_launch_arguments({"--link", "--selfcheck"}).selfcheck);
}

}  // namespace
}  // namespace norva::launcher
