/*
 * Tests the JSON form of a diagnostics event: the writer, the strict reader, and the reduced
 * metadata reader. Most cases start from one valid list of members, change or drop an entry,
 * render the list as text and hand it to a reader. Because values in the list are raw JSON, a case
 * can carry a wrong type, a repeated key or an out-of-range number that an Event could not hold.
 * Round trips then compare bytes, so key order and number formatting count as part of the result.
 */
#include "diagnostics/src/lib/event.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace norva::diagnostics {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Each value is JSON source text, so strings bring their own quotes. The keys inside data are out
// of order at both levels on purpose, which lets the round trip show that they get sorted.
const Members kValidMembers = {
    {"schemaVersion", "1"},
    {"eventId", "\"evt_0123456789abcdef0123456789abcdef\""},
    {"runId", "\"run_0123456789abcdef0123456789abcdef\""},
    {"installationId", "\"install_abc\""},
    {"expectedAccountId", "null"},
    {"buildId", "\"client-1\""},
    {"game", "\"tovrel\""},
    {"source", "\"launcher\""},
    {"kind", "\"boot\""},
    {"occurredAtMs", "1700000000000"},
    {"data", "{\"b\":[1,-2,2.5,\"x\"],\"a\":{\"z\":null,\"y\":true}}"},
};

// Joins the pairs in list order without checking or escaping them, so broken or repeated members
// reach the reader unchanged.
std::string render(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // Only the opening brace is present before the first member, so a size above 1 means a comma
    // is due.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// Takes the list by value, so the shared constant stays as it is. A known key keeps its position
// and gets the new text; an unknown one, such as "extra", is appended at the end.
Members with(Members members, const std::string& key, const std::string& value) {
  for (auto& member : members) {
    if (member.first == key) {
      member.second = value;
      return members;
    }
  }
  members.emplace_back(key, value);
  return members;
}

Members without(Members members, const std::string& key) {
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
  return members;
}

// The game, the account and the data stay unset: the account and data must appear as null, while
// the game's key must be missing altogether. The tab and quotes in the build id exercise escaping.
TEST(EventJson, WritesAbsentAccountAsNullAndLeavesOutAbsentGame) {
  Event event;
  event.eventId = "evt_0123456789abcdef0123456789abcdef";
  event.runId = "run_0123456789abcdef0123456789abcdef";
  event.installationId = "install_x";
  event.buildId = "b\t\"1\"";
  event.source = "launcher";
  event.kind = "boot";
  event.occurredAtMs = 42;
  std::string json = write_event_json(event);
  EXPECT_EQ(json,
            "{\"schemaVersion\":1,\"eventId\":\"evt_0123456789abcdef0123456789abcdef\","
            "\"runId\":\"run_0123456789abcdef0123456789abcdef\",\"installationId\":\"install_x\","
            "\"expectedAccountId\":null,\"buildId\":\"b\\t\\\"1\\\"\",\"source\":\"launcher\",\"kind\":\"boot\","
            "\"occurredAtMs\":42,\"data\":null}");
  // Reading the text back must turn the null account and the missing game into the same absent
  // values, or the comparison with the first event fails.
  auto back = read_event(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, event);
}

TEST(EventJson, RoundTripGivesIdenticalBytesWhateverTheKeyOrder) {
  std::string text = render(with(kValidMembers, "expectedAccountId", "\"acc\""));
  auto event = read_event(text);
  ASSERT_TRUE(event) << event.error().to_string();
  std::string written = write_event_json(*event);
  // The outer members keep the order of the valid list; inside data, "a" moves before "b" and "y"
  // before "z". The array keeps its order, since positions in it carry meaning.
  EXPECT_EQ(written, render(with(with(kValidMembers, "expectedAccountId", "\"acc\""), "data",
                                 "{\"a\":{\"y\":true,\"z\":null},\"b\":[1,-2,2.5,\"x\"]}")));
  // Sorted output must be a fixed point: a second read and write may not change a byte.
  EXPECT_EQ(write_event_json(*read_event(written)), written);

  // Member order in the input must not matter to the reader, so the same members back to front
  // have to give an equal event.
  Members reversed(kValidMembers.rbegin(), kValidMembers.rend());
  auto from_reversed = read_event(render(reversed));
  ASSERT_TRUE(from_reversed);
  EXPECT_EQ(*from_reversed, *read_event(render(kValidMembers)));
}

TEST(EventJson, DataKeepsMembersInKeyOrderAndTheLastOfRepeatedKeys) {
  json::Object data;
  // Pushed as outcome, codes, backend, and expected as backend, codes, outcome in the written
  // text.
  data.push_back("outcome", "x");
  data.push_back("codes", json::Array{});
  data.push_back("backend", "gl");
  Event event;
  event.data = to_event_data(json::Value(std::move(data)));
  std::string json = write_event_json(event);
  EXPECT_NE(json.find("\"data\":{\"backend\":\"gl\",\"codes\":[],\"outcome\":\"x\"}"), std::string::npos) << json;

  // The later "k" replaces the whole earlier object, so only 1 remains. The next case repeats "b"
  // in an object within an array: b=1, a=2, b=3 must become a=2, b=3, which shows that the rule
  // also holds below the top level.
  auto repeated = read_event(render(with(kValidMembers, "data", "{\"k\":{\"b\":1,\"a\":2,\"b\":3},\"k\":1}")));
  ASSERT_TRUE(repeated) << repeated.error().to_string();
  EXPECT_EQ(repeated->data, *json::parse("{\"k\":1}"));
  auto nested = read_event(render(with(kValidMembers, "data", "[{\"b\":1,\"a\":2,\"b\":3}]")));
  ASSERT_TRUE(nested);
  EXPECT_NE(write_event_json(*nested).find("\"data\":[{\"a\":2,\"b\":3}]"), std::string::npos);
}

TEST(EventJson, ReaderAcceptsWhatTheFormAllows) {
  // Schema version 2 passes here, so this reader does not insist on version 1. The largest time is
  // 2^64 - 1, the top of an unsigned 64-bit integer.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"schema version 2", render(with(kValidMembers, "schemaVersion", "2"))},
      {"null game", render(with(kValidMembers, "game", "null"))},
      {"no game", render(without(kValidMembers, "game"))},
      {"no account", render(without(kValidMembers, "expectedAccountId"))},
      {"null data", render(with(kValidMembers, "data", "null"))},
      {"blanks around", " \t\r\n" + render(kValidMembers) + "\n"},
      {"largest time", render(with(kValidMembers, "occurredAtMs", "18446744073709551615"))},
  };
  for (const auto& [name, text] : accepted) {
    auto event = read_event(text);
    EXPECT_TRUE(event) << name << ": " << event.error().to_string();
  }
  // A null game must read as no game, just like a missing key.
  EXPECT_FALSE(read_event(render(with(kValidMembers, "game", "null")))->game.has_value());
}

TEST(EventJson, ReaderRefusals) {
  // Near misses of the accepted forms. Version 256 and the time 2^64 are each one past the range,
  // and 1.0 is refused although its value is whole. Data may be null but its key must be there.
  // The "kind twice" row smuggles a second member in through the value text, because the helper
  // would otherwise replace the first. The array lists all eleven values by position, a form that
  // this reader does not take.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"schema version 256", render(with(kValidMembers, "schemaVersion", "256"))},
      {"schema version -1", render(with(kValidMembers, "schemaVersion", "-1"))},
      {"schema version 1.0", render(with(kValidMembers, "schemaVersion", "1.0"))},
      {"game in capitals", render(with(kValidMembers, "game", "\"Tovrel\""))},
      {"empty game", render(with(kValidMembers, "game", "\"\""))},
      {"no data", render(without(kValidMembers, "data"))},
      {"no kind", render(without(kValidMembers, "kind"))},
      {"extra key", render(with(kValidMembers, "extra", "null"))},
      {"kind twice", render(with(kValidMembers, "kind", "\"boot\",\"kind\":\"boot\""))},
      {"numeric build", render(with(kValidMembers, "buildId", "7"))},
      {"numeric account", render(with(kValidMembers, "expectedAccountId", "7"))},
      {"time too large", render(with(kValidMembers, "occurredAtMs", "18446744073709551616"))},
      {"second object", render(kValidMembers) + "{}"},
      {"array form", "[1,\"evt_0123456789abcdef0123456789abcdef\",\"r\",\"i\",null,\"b\",null,\"s\",\"k\",1,null]"},
      {"text", "\"event\""},
  };
  for (const auto& [name, text] : refused) {
    EXPECT_FALSE(read_event(text)) << name;
  }
  // The quoted text is seven characters long, so column 7 is its closing quote.
  EXPECT_EQ(read_event("\"event\"").error().to_string(),
            "invalid type: string \"event\", expected struct Event at line 1 column 7");
}

TEST(EventJson, MetadataKeepsOnlyWhatTheScanNeeds) {
  // Three oddities at once: a numeric build id, an object as account and a repeated key in data.
  // The full reader refuses the text, yet the metadata reader must still deliver the id, kind,
  // time and game.
  std::string odd = render(
      with(with(with(kValidMembers, "buildId", "7"), "expectedAccountId", "{\"a\":[1]}"), "data", "{\"k\":1,\"k\":2}"));
  EXPECT_FALSE(read_event(odd));
  auto metadata = read_event_metadata(odd);
  ASSERT_TRUE(metadata) << metadata.error().to_string();
  EXPECT_EQ(metadata->eventId, "evt_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(metadata->kind, "boot");
  EXPECT_EQ(metadata->occurredAtMs, 1700000000000u);
  EXPECT_EQ(metadata->game, Game::tovrel);

  // Leniency has limits: a missing run id, a kind that is no string, an unknown game and an
  // unknown key are still errors.
  EXPECT_FALSE(read_event_metadata(render(without(kValidMembers, "runId"))));
  EXPECT_FALSE(read_event_metadata(render(with(kValidMembers, "kind", "3"))));
  EXPECT_FALSE(read_event_metadata(render(with(kValidMembers, "game", "\"x\""))));
  auto extra = read_event_metadata(render(with(kValidMembers, "extra", "1")));
  ASSERT_FALSE(extra);
  EXPECT_NE(extra.error().to_string().find("unknown field `extra`"), std::string::npos) << extra.error().to_string();
}

}  // namespace
}  // namespace norva::diagnostics
