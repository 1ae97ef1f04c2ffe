/*
 * Checks sanitize_boot_gate by comparing compact JSON text. Inputs start as one gate of eight
 * members, and a test overlays a fragment of members on it before the filter runs. The result is
 * then written out as text, or as "refused" when the filter returns nothing. One test fixes the
 * output of the smallest gate, a table covers single bounds and combinations, and the last test
 * fixes the exact text of a full gate.
 */
#include "diagnostics/src/boot_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::diagnostics {
namespace {

// The members stand without braces so that gate() can wrap them. The phase has to be "preparation"
// here: "visible-window" is refused unless "measuredFps" is present too.
constexpr const char* kMinimal = R"("phase":"preparation","minFps":30,"windowMs":1000,"frames":0,"minFrames":10,)"
                                 R"("focusChanged":false,"sceneChanged":false,"visible":true)";

// A text that does not parse marks the test as failed but does not stop it. The default value is
// returned then, so the empty result is never dereferenced.
json::Value raw(const std::string& text) {
  auto value = json::parse_generic(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The gate of the minimal fields with the members of `{rest}` replacing or adding members.
json::Value gate(const std::string& rest = "") {
  // The changes are parsed on their own and merged member by member, because joining the texts
  // would leave a replaced key in the input twice. `rest` must be a well-formed member list, as
  // the object pointers are used without a check.
  json::Value value = raw(std::string("{") + kMinimal + "}");
  json::Value changes = raw("{" + rest + "}");
  for (const json::Member& m : *changes.if_object()) value.if_object()->set(m.key, m.value);
  return value;
}

std::string text(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

// The sanitized gate's compact text, or "refused".
std::string sanitized(const json::Value& value) {
  // "refused" cannot be mistaken for an accepted gate, whose text begins with a brace.
  auto result = sanitize_boot_gate(value);
  return result ? text(*result) : "refused";
}

// The members of kMinimal in byte order of their keys: "minFps" comes before "minFrames" because
// 'p' sorts before 'r'.
constexpr const char* kMinimalOut =
    R"({"focusChanged":false,"frames":0,"minFps":30,"minFrames":10,"phase":"preparation",)"
    R"("sceneChanged":false,"visible":true,"windowMs":1000})";

TEST(BootGate, MinimalGateKeepsExactlyItsEightKeys) { EXPECT_EQ(sanitized(gate()), kMinimalOut); }

TEST(BootGate, AcceptedAndRefusedGates) {
  struct Case {
    json::Value input;
    bool accepted;
  };
  // Neighbouring rows mark both sides of a limit: 65535 frames pass and 65536 do not, 3 context
  // restarts pass and 4 do not. Counts must also be written as integers, so 12.0 and 1e3 are
  // refused although their values are whole. In the accepted "coverage" row, 4 blocks of 500 ms
  // make 2000 ms against a "windowMs" of 1000, so the two are not required to agree.
  const Case cases[] = {
      {gate(R"("phase":"visible-window")"), false},
      {gate(R"("phase":"visible-window","measuredFps":59.5)"), true},
      {gate(R"("phase":"Preparation")"), false},
      {gate(R"("windowMs":60000)"), true},
      {gate(R"("windowMs":60000.5)"), false},
      {gate(R"("windowMs":-1)"), false},
      {gate(R"("windowMs":-0.0)"), true},
      {gate(R"("windowMs":"1000")"), false},
      {gate(R"("frames":65535)"), true},
      {gate(R"("frames":65536)"), false},
      {gate(R"("frames":12.0)"), false},
      {gate(R"("frames":1e3)"), false},
      {gate(R"("contextRestarts":3)"), true},
      {gate(R"("contextRestarts":4)"), false},
      {gate(R"("reason":null)"), false},
      {gate(R"("reason":"confirmed")"), true},
      {gate(R"("visible":null)"), false},
      {gate(R"("focused":1)"), false},
      {gate(R"("firstPresentDelayMs":"x")"), false},
      {gate(R"("elapsedMs":null)"), false},
      {gate(R"("screen":"menu")"), false},
      {gate(R"("policy":"ui-readiness-v1")"), false},
      {gate(R"("uiReadiness":{"probeCount":1,"worstProbeMs":3,"maxResponseMs":250,"worstPresentGapMs":4})"), false},
      {gate(R"("policy":"gameplay-performance-v1","uiReadiness":{"probeCount":1,"worstProbeMs":3,)"
            R"("maxResponseMs":250,"worstPresentGapMs":4})"),
       false},
      {gate(R"("policy":"ui-readiness-v1","uiReadiness":{"probeCount":0,"worstProbeMs":12,)"
            R"("maxResponseMs":250,"worstPresentGapMs":4})"),
       false},
      {gate(R"("policy":"ui-readiness-v1","uiReadiness":{"probeCount":3,"worstProbeMs":null,)"
            R"("maxResponseMs":250,"worstPresentGapMs":4})"),
       false},
      {gate(R"("policy":"ui-readiness-v1","uiReadiness":{"probeCount":3,"worstProbeMs":1,)"
            R"("maxResponseMs":200,"worstPresentGapMs":4})"),
       false},
      {gate(R"("policy":"ui-readiness-v1","uiReadiness":{"probeCount":3,"worstProbeMs":1,"maxResponseMs":250})"),
       false},
      {gate(R"("policy":"ui-readiness-v1","uiReadiness":null)"), false},
      {gate(R"("coverage":{"frames":[1,2,3],"blockMs":250,"minFrames":1})"), false},
      {gate(R"("coverage":{"frames":[1,2],"blockMs":300,"minFrames":1})"), false},
      {gate(R"("coverage":{"frames":[1,2],"blockMs":250.0,"minFrames":1})"), false},
      {gate(R"("coverage":{"frames":[1,65536],"blockMs":250,"minFrames":1})"), false},
      {gate(R"("coverage":{"frames":[1,2,3,4],"blockMs":500})"), false},
      {gate(R"("coverage":{"frames":[1,2,3,4],"blockMs":500,"minFrames":0})"), true},
      {raw("[1]"), false},
      {raw("\"gate\""), false},
      {raw("{}"), false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message prints the merged input,
  // since the rows carry no names.
  for (const Case& c : cases) {
    EXPECT_EQ(sanitized(c.input) != "refused", c.accepted) << text(c.input) << " -> " << sanitized(c.input);
  }
}

// Unknown keys disappear at the top level ("message") and inside nested objects ("note", "extra").
// Null is treated per key: "screen" is dropped, while "firstPresentDelayMs" stays as null.
TEST(BootGate, ResultHoldsOnlyKnownKeysRebuiltInKeyOrder) {
  json::Value full = gate(
      R"("phase":"visible-window","measuredFps":59.50,"reason":"confirmed","screen":null,"policy":"ui-readiness-v1",)"
      R"("firstPresentDelayMs":null,"message":"free text","contextRestarts":0,)"
      R"("uiReadiness":{"probeCount":3,"worstProbeMs":17.5,"maxResponseMs":250.0,"worstPresentGapMs":8,"note":1},)"
      R"("coverage":{"frames":[1,2],"blockMs":500,"minFrames":2,"extra":[]})");
  // Numbers are written anew as well: 59.50 becomes 59.5 and 250.0 becomes 250.
  EXPECT_EQ(sanitized(full),
            R"({"contextRestarts":0,"coverage":{"blockMs":500,"frames":[1,2],"minFrames":2},)"
            R"("firstPresentDelayMs":null,"focusChanged":false,"frames":0,"measuredFps":59.5,"minFps":30,)"
            R"("minFrames":10,"phase":"visible-window","policy":"ui-readiness-v1","reason":"confirmed",)"
            R"("sceneChanged":false,"uiReadiness":{"maxResponseMs":250,"probeCount":3,"worstPresentGapMs":8,)"
            R"("worstProbeMs":17.5},"visible":true,"windowMs":1000})");
}

}  // namespace
}  // namespace norva::diagnostics
