/*
 * Feeds tables of accepted and refused arguments to parse_map_link and compares the exact result;
 * nothing is stored.
 */
#include "launcher/src/links/map_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norva::launcher {
namespace {

const std::string kLowerHex = "0123456789abcdef0123456789abcdef";
const std::string kUpperHex = "0123456789ABCDEF0123456789ABCDEF";

// An empty expected value means a map link without an id, which differs from nullopt. The scheme
// matches in upper case too, and white space around the link is trimmed.
TEST(ParseMapLinkTest, AcceptedShapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"tovrel://maps?g=" + kUpperHex, kUpperHex},  // lowercased only when stored
      {"tovrel://maps?g=" + kLowerHex, kLowerHex},
      {"tovrel://maps/?g=" + kLowerHex, kLowerHex},
      {"TOVREL://maps?g=" + kLowerHex, kLowerHex},
      {" tovrel://maps?g=" + kLowerHex + "\n", kLowerHex},
      {"tovrel://maps", ""},
      {"tovrel://maps/", ""},
      {"tovrel://maps?", ""},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(parse_map_link(argument), std::optional<std::string>(expected)) << argument;
  }
}

// Host and key are compared by case, unlike the scheme. The first three rows have 31 digits, 33
// digits, and 32 characters with a "g" that is not hexadecimal. A pair beside "g" is refused, even
// a repeat of the same id.
TEST(ParseMapLinkTest, RefusedShapes) {
  const std::string refused[] = {
      "tovrel://maps?g=" + kLowerHex.substr(1),
      "tovrel://maps?g=" + kLowerHex + "0",
      "tovrel://maps?g=" + kLowerHex.substr(1) + "g",
      "tovrel://maps?g=",
      "tovrel://maps?x=1&g=" + kLowerHex,
      "tovrel://maps?g=" + kLowerHex + "&x=1",
      "tovrel://maps?g=" + kLowerHex + "&g=" + kLowerHex,
      "tovrel://maps?G=" + kLowerHex,
      "tovrel://MAPS?g=" + kLowerHex,
      "tovrel://play?g=" + kLowerHex,
      "norva-ambervoltic://maps?g=" + kLowerHex,
      "https://maps/?g=" + kLowerHex,
      "tovrel://maps/x?g=" + kLowerHex,
      "tovrel://maps?g=" + kLowerHex + "#",
      "tovrel://user@maps",
      "tovrel://:pw@maps",
      "tovrel://maps:1",
      "tovrel:maps",
      kLowerHex,
      "norva-local-abc",
      "tovrel://maps?g=x\" --repair",
  };
  for (const auto& argument : refused) {
    EXPECT_EQ(parse_map_link(argument), std::nullopt) << argument;
  }
}

}  // namespace
}  // namespace norva::launcher
