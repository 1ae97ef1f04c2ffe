/*
 * Runs parse_invite over tables of accepted and refused arguments and checks the two room code
 * helpers directly. An accepted row must match the whole ParsedInvite, password flag included, and
 * a refused row must give nullopt. Limits are tested from both sides, so a row in one table often
 * has its counterpart in the other.
 */
#include "launcher/src/links/room_invite.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norva::launcher {
namespace {

// Both have 32 digits and differ only in the case of the letters, which decides whether a linked
// code gets the "norva-room-" prefix.
const std::string kLowerHex = "0123456789abcdef0123456789abcdef";
const std::string kUpperHex = "0123456789ABCDEF0123456789ABCDEF";
const std::string kWeb = "https://" + std::string(kProductWebHost);

struct InviteCase {
  std::string argument;
  std::optional<ParsedInvite> expected;
};

std::optional<ParsedInvite> room(std::string id, bool password = false) {
  return ParsedInvite{std::move(id), password};
}

// A link of exactly `size` bytes whose room code is "abc".
std::string link_of_size(std::size_t size) {
  // The fixed part is 22 bytes, so a size of 2048 adds 2026 filler bytes. A size below 22 would
  // wrap the unsigned subtraction. The filler sits under the key "x", which the parser has to
  // ignore.
  std::string link = "tovrel://play?c=abc&x=";
  return link + std::string(size - link.size(), 'x');
}

TEST(ParseInviteTest, AcceptedShapes) {
  // The rows with "p" show that only "1" asks for a password and that a later "p=0" does not take
  // it back. "ab%2Dc" is checked after decoding, and empty pairs from "&&" are skipped.
  const InviteCase cases[] = {
      {"Room_1-abc", room("Room_1-abc")},
      {kLowerHex, room(kLowerHex)},  // bare ids are never normalised
      {" \t abc\r\n", room("abc")},
      {"\xE3\x80\x80"
       "abc\xC2\xA0\xE2\x80\xA8",
       room("abc")},  // Unicode blanks trimmed
      {std::string(256, 'a'), room(std::string(256, 'a'))},
      {"a", room("a")},
      {"tovrel://play?c=" + kLowerHex, room("norva-room-" + kLowerHex)},
      {"tovrel://play?c=" + kUpperHex, room(kUpperHex)},
      {"tovrel://play/?p=1&c=abc", room("abc", true)},
      {"tovrel://play?c=abc&p=1", room("abc", true)},
      {"tovrel://play?c=abc&p=2", room("abc")},
      {"tovrel://play?p=1&p=0&c=abc", room("abc", true)},
      {"tovrel://play?x=y&c=ab%2Dc&&", room("ab-c")},
      {"norva-ambervoltic://play?c=abc", room("abc")},
      {"TOVREL://play?c=abc", room("abc")},
      {"  tovrel://play?c=abc  ", room("abc")},
      {kWeb + "/play?c=abc", room("abc")},
      {"https://www." + std::string(kProductWebHost) + "/play?c=abc&p=1", room("abc", true)},
      {"HTTPS://WWW." + std::string(kProductWebHost) + "/play?c=abc", room("abc")},
      {link_of_size(2048), room("abc")},
      // A code may begin with "--": it is only ever written into the request file.
      {"tovrel://play?c=--repair", room("--repair")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_invite(c.argument), c.expected) << c.argument;
  }
}

TEST(ParseInviteTest, RefusedShapes) {
  // Several rows hold parts that are present but empty, such as "#", ":@" and a bare ":", and
  // these are refused like filled ones. A second "c" refuses the link instead of one value being
  // picked. The scheme may be in capitals, but the host "play" and the path may not.
  const std::string refused[] = {
      "",
      " \t\xE2\x80\x80",
      "norva-local-abc",
      std::string(257, 'a'),
      "a b",
      "tovrel://play?c=a&c=b",
      "tovrel://play?c=",
      "tovrel://play?c=" + std::string(257, 'a'),
      "tovrel://play?c=a.b",
      "tovrel://play?c=norva-local-abc",
      "tovrel://play",
      "tovrel://play?",
      "tovrel://play?p=1",
      "tovrel://play/x?c=abc",
      "tovrel://play?c=abc#x",
      "tovrel://play?c=abc#",
      "tovrel://user@play?c=abc",
      "tovrel://:@play?c=abc",
      "tovrel://user:pw@play?c=abc",
      "tovrel://play:80?c=abc",
      "tovrel://play:?c=abc",
      "tovrel://PLAY?c=abc",
      "tovrel://maps?c=abc",
      "tovrel:play?c=abc",
      "https:" + std::string(kProductWebHost) + "/play?c=abc",  // parses, but has no "://"
      kWeb + "/play/?c=abc",
      kWeb + "/PLAY?c=abc",
      kWeb + "?c=abc",
      kWeb + ":443/play?c=abc",
      kWeb + ":8443/play?c=abc",
      kWeb + "/play?c=abc#top",
      "https://other.example/play?c=abc",
      "https://play." + std::string(kProductWebHost) + "/play?c=abc",
      "http://" + std::string(kProductWebHost) + "/play?c=abc",
      "ftp://play?c=abc",
      link_of_size(2049),
  };
  for (const auto& argument : refused) {
    EXPECT_EQ(parse_invite(argument), std::nullopt) << argument;
  }
}

// The URL scheme's command passes the link as one quoted argument; a link that
// closes the quote itself must not yield a room code holding a switch.
TEST(ParseInviteTest, QuoteInjectionIsNoInvite) {
  // The quote and the blank come raw, then percent-encoded, then as "+". None of these characters
  // belongs to the room code alphabet, so each link is refused whole, not cut at the first bad
  // character.
  EXPECT_EQ(parse_invite("tovrel://play?c=x\" --repair"), std::nullopt);
  EXPECT_EQ(parse_invite("tovrel://play?c=x%22%20--repair"), std::nullopt);
  EXPECT_EQ(parse_invite("tovrel://play?c=x+--repair"), std::nullopt);
}

TEST(RoomCodeTest, RulesAndNormalisation) {
  // The reserved prefix is compared with case, so "norva-locaL-x" passes, while the bare prefix is
  // refused even with nothing after it.
  EXPECT_TRUE(is_valid_room_code("aZ09_-"));
  EXPECT_TRUE(is_valid_room_code("norva-locaL-x"));
  EXPECT_FALSE(is_valid_room_code("norva-local-"));
  EXPECT_FALSE(is_valid_room_code(""));
  EXPECT_FALSE(is_valid_room_code("\xC3\xA9"));
  EXPECT_EQ(normalize_room_code(kLowerHex), "norva-room-" + kLowerHex);
  // A 33rd digit or a single capital letter is enough to leave the code unchanged.
  EXPECT_EQ(normalize_room_code(kLowerHex + "0"), kLowerHex + "0");
  EXPECT_EQ(normalize_room_code("0123456789abcdef0123456789abcdeF"), "0123456789abcdef0123456789abcdeF");
}

}  // namespace
}  // namespace norva::launcher
