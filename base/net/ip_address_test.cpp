#include "base/net/ip_address.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace norva::base {
namespace {

const std::string kCasesDir = std::string(NORVA_SOURCE_DIR) + "/base/testdata";

// Input texts with their canonical form, or null for a refusal. The same
// list is checked against Python's ipaddress by ip_address_cases_check.py.
TEST(IpAddress, SharedCaseTable) {
  std::ifstream in(kCasesDir + "/ip_address_cases.json", std::ios::binary);
  ASSERT_TRUE(in) << "case table missing under " << kCasesDir;
  std::stringstream text;
  text << in.rdbuf();
  auto cases = nlohmann::json::parse(text.str());
  ASSERT_GT(cases.size(), 80u);
  for (const auto& c : cases) {
    std::string input = c["input"];
    SCOPED_TRACE("input " + c["input"].dump());
    auto parsed = parse_ip_address(input);
    if (c["output"].is_null()) {
      EXPECT_FALSE(parsed) << "parsed as " << format_ip_address(*parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    std::string expected = c["output"];
    EXPECT_EQ(format_ip_address(*parsed), expected);
    // The canonical text reads back to the same address.
    EXPECT_EQ(parse_ip_address(expected), parsed);
    // The family-specific parsers agree with the dispatching one.
    bool is_v6 = std::holds_alternative<Ipv6Address>(*parsed);
    EXPECT_EQ(parse_ipv4(input).has_value(), !is_v6);
    EXPECT_EQ(parse_ipv6(input).has_value(), is_v6);
  }
}

TEST(IpAddress, PythonAgreesWithCaseTable) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 runs on the build host only";
#else
  std::string command = "python3 '" + kCasesDir + "/ip_address_cases_check.py'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
}

TEST(IpAddress, BytesAreInNetworkOrder) {
  EXPECT_EQ(parse_ipv4("192.0.2.33"), (Ipv4Address{192, 0, 2, 33}));
  EXPECT_EQ(parse_ipv6("2001:db8::ff00:42:8329"),
            (Ipv6Address{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0x00, 0x42, 0x83, 0x29}));
  EXPECT_EQ(parse_ipv6("::ffff:192.0.2.1"), (Ipv6Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}));
}

// Refusals outside the shared table: forms Python accepts but this system
// does not, and texts the table cannot hold.
TEST(IpAddress, RefusesZoneIndexAndEmbeddedNul) {
  const std::string_view cases[] = {"fe80::1%eth0", "fe80::1%1", "::1%", std::string_view("1.2.3.4\0", 8),
                                    std::string_view("::1\0", 4)};
  for (auto text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_ip_address(text));
  }
}

TEST(IpAddress, FormatsRfc5952) {
  struct Case {
    Ipv6Address bytes;
    std::string_view text;
  } cases[] = {
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},    // single zero kept
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},  // first of equal runs
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8:0:1::"},
      {{0xAB, 0xCD, 0, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "abcd:f::"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_ipv6(c.bytes), c.text);
}

}  // namespace
}  // namespace norva::base
