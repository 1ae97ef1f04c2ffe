/*
 * Exercises the record reader and writer on small structs declared with the NORVA_RECORD macros.
 * JSON text goes through read_record into a struct, or into an error whose whole message is
 * compared. Structs go back out through to_json, or through to_value and read_record_value when no
 * text is involved. The macros at each struct choose which fields may be missing, are left out
 * when empty or are skipped. sample() feeds both the round-trip test and the test that edits its
 * written text, so the columns expected there depend on its contents.
 */
#include "base/json/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Records live in their own namespace, as the real ones do.
namespace norva::record_test {
namespace {

using namespace norva::json;

struct Build {
  std::string version;
  std::string buildId;
  std::string relativeDir;
  std::string entrypoint;
  // State compares its two optional Build members through this operator; without it State's own
  // defaulted operator would be deleted.
  friend bool operator==(const Build&, const Build&) = default;
};
// The order of this list matters twice: fields are written in it, and the array form is matched by
// it, so element 0 is version and element 3 is entrypoint.
NORVA_RECORD(Build, version, buildId, relativeDir, entrypoint);

// Has two fields that must be present and two optional ones with no further options, so a missing
// active or lastGood reads as absent while a missing installationId is refused.
struct State {
  uint32_t schemaVersion = 0;
  std::string installationId;
  std::optional<Build> active;
  std::optional<Build> lastGood;
  friend bool operator==(const State&, const State&) = default;
};
NORVA_RECORD(State, schemaVersion, installationId, active, lastGood);

struct Slot {
  uint64_t generation = 0;
  bool sealed = false;
  int32_t offset = 0;
};
NORVA_RECORD(Slot, generation, sealed, offset);

// One and Two exist for the wording of the unknown field message, which changes with the number of
// fields: a single name, two joined by "or", and "one of" with a list for State's four.
struct One {
  std::string a;
};
NORVA_RECORD(One, a);

struct Two {
  std::string a;
  std::string b;
};
NORVA_RECORD(Two, a, b);

// Keys stand in declared order with no blanks, because this text is also compared byte for byte
// with what to_json writes.
constexpr const char* kBuild =
    R"({"version":"1.2.3","buildId":"b1","relativeDir":"versions/1.2.3","entrypoint":"c.exe"})";

// Success becomes a marker text instead of a failed dereference, so a case that is wrongly
// accepted shows up as an ordinary mismatch, and a test can also expect acceptance.
template <class T>
std::string error_of(std::string_view text) {
  auto record = read_record<T>(text);
  return record ? std::string("<accepted>") : record.error().to_string();
}

struct Refusal {
  std::string text;
  std::string message;
};

// Columns count from 1 and point at the last character read when the error was found. In the first
// case the second key's closing quote is character 34; for a missing field it is the closing
// brace, so `{"schemaVersion":1}` gives column 19.
TEST(RecordRead, RefusesWithReaderMessages) {
  const Refusal cases[] = {
      {R"({"schemaVersion":1,"schemaVersion":1,"installationId":"i"})",
       "duplicate field `schemaVersion` at line 1 column 34"},
      {R"({"schemaVersion":1,"installationId":"i","active":null,"active":null})",
       "duplicate field `active` at line 1 column 62"},
      {R"({"schemaVersion":1,"installationId":"i","extra":1})",
       "unknown field `extra`, expected one of `schemaVersion`, `installationId`, `active`, `lastGood` at line 1 "
       "column 47"},
      {R"({"lastGood":null,"active":null})", "missing field `schemaVersion` at line 1 column 31"},
      {R"({"schemaVersion":1})", "missing field `installationId` at line 1 column 19"},
      {R"([1,"i",null])", "invalid length 3, expected struct State with 4 elements at line 1 column 12"},
      {R"([1,"i",null,null,5])", "trailing characters at line 1 column 18"},
      {R"({"schemaVersion":-0,"installationId":"i"})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":1.0,"installationId":"i"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":1e0,"installationId":"i"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":4294967296,"installationId":"i"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"schemaVersion":-1,"installationId":"i"})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":"1","installationId":"i"})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"schemaVersion":1,"installationId":null})", "invalid type: null, expected a string at line 1 column 40"},
      {R"({"schemaVersion":1,"installationId":"i","active":5})",
       "invalid type: integer `5`, expected struct Build at line 1 column 50"},
      {R"({"schemaVersion":1,"installationId":"i","active":{"version":"v"}})",
       "missing field `buildId` at line 1 column 64"},
      {R"({"schemaVersion":1,"installationId":"i"} x)", "trailing characters at line 1 column 42"},
      {"\xEF\xBB\xBF{\"schemaVersion\":1,\"installationId\":\"i\"}", "expected value at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct State at line 1 column 3"},
      {"[\"a\\nb\\\"\"]", "invalid type: string \"a\\nb\\\"\", expected u32 at line 1 column 9"},
      {R"([[]])", "invalid type: sequence, expected u32 at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct State at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<State>(c.text), c.message) << "input: " << c.text;

  // The first value is one above the largest uint64_t, so it is taken as a floating point number
  // and fails as a type error. 4294967296 in the cases above still fits an integer and fails as a
  // value out of range for u32. The two offsets lie one step outside int32_t at either end.
  const Refusal slot_cases[] = {
      {R"({"generation":18446744073709551616,"sealed":true,"offset":0})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 34"},
      {R"({"generation":1,"sealed":"true","offset":0})",
       "invalid type: string \"true\", expected a boolean at line 1 column 31"},
      {R"({"generation":1,"sealed":true,"offset":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 49"},
      {R"({"generation":1,"sealed":true,"offset":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 50"},
  };
  for (const auto& c : slot_cases) EXPECT_EQ(error_of<Slot>(c.text), c.message) << "input: " << c.text;

  EXPECT_EQ(error_of<One>(R"({"a":"x","b":"y"})"), "unknown field `b`, expected `a` at line 1 column 12");
  EXPECT_EQ(error_of<Two>(R"({"c":"y"})"), "unknown field `c`, expected `a` or `b` at line 1 column 4");
}

// The counterpart of the range refusals: the extreme values themselves must be read exactly. The
// keys are also out of declared order, which the object form allows.
TEST(RecordRead, IntegerBoundsAccepted) {
  auto slot = read_record<Slot>(R"({"offset":-2147483648,"generation":18446744073709551615,"sealed":false})");
  ASSERT_TRUE(slot) << slot.error().to_string();
  EXPECT_EQ(slot->generation, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(slot->offset, std::numeric_limits<int32_t>::min());
  auto state = read_record<State>(R"({"installationId":"i","schemaVersion":4294967295})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->schemaVersion, 4294967295u);
}

TEST(RecordRead, OptionalMissingOrNullIsAbsentAndFormsAgree) {
  // Leaves active out altogether, while the next text gives it as null with blanks and line breaks
  // between the tokens. The array forms have no keys, so they must hold null in that place to
  // reach lastGood.
  const std::string object_form =
      std::string(R"({"lastGood":)") + kBuild + R"(,"installationId":"install_x","schemaVersion":1})";
  const std::string null_form =
      std::string(R"( { "schemaVersion" : 1 , "installationId":"install_x","active" : null,)") +
      "\n\t\"lastGood\":" + kBuild + "}\r\n";
  const std::string array_form = std::string(R"([1,"install_x",null,)") + kBuild + "]";
  const std::string nested_array_form = R"([1,"install_x",null,["1.2.3","b1","versions/1.2.3","c.exe"]])";
  auto expected = read_record<State>(object_form);
  ASSERT_TRUE(expected) << expected.error().to_string();
  EXPECT_FALSE(expected->active);
  ASSERT_TRUE(expected->lastGood);
  EXPECT_EQ(expected->lastGood->relativeDir, "versions/1.2.3");
  for (const auto& text : {null_form, array_form, nested_array_form}) {
    auto other = read_record<State>(text);
    ASSERT_TRUE(other) << text << ": " << other.error().to_string();
    EXPECT_EQ(*other, *expected) << text;
  }
  // Output follows the declared order, not the order of the text that was read, and an absent
  // optional is written as null unless its record omits it.
  EXPECT_EQ(to_json(*expected).value(),
            std::string(R"({"schemaVersion":1,"installationId":"install_x","active":null,"lastGood":)") + kBuild + "}");
}

// Options: defaulted fields, fields left out when empty, skipped keys.
struct Marker {
  std::string buildId;
  bool pending = false;
  std::vector<std::string> codes;
  // Optional but not defaulted: a missing key reads as absent, yet the array form still needs the
  // element. For `["b"]` pending and codes take their defaults at indexes 1 and 2, and the length
  // reported is 3, the index of samples, not the one element present.
  std::optional<uint32_t> samples;
  std::optional<std::string> note;
  double confidence = 0.0;
  friend bool operator==(const Marker&, const Marker&) = default;
};
NORVA_RECORD(Marker, buildId, pending, codes, samples, note, confidence);
NORVA_RECORD_DEFAULTED(Marker, pending, codes, note, confidence);
// Both fields named here are in the defaulted list too. A field left out when empty has to be
// accepted when missing, or a written Marker could not be read back.
NORVA_RECORD_OMIT_EMPTY(Marker, codes, note);

struct Stage {
  std::string stage;
};
NORVA_RECORD(Stage, stage);
NORVA_RECORD_SKIP_UNKNOWN(Stage);

struct Environment {
  uint32_t cores = 0;
  bool hdr = false;
  std::string driver;
  friend bool operator==(const Environment&, const Environment&) = default;
};
NORVA_RECORD(Environment, cores, hdr, driver);
NORVA_RECORD_ALL_DEFAULTED(Environment);

TEST(RecordOptions, DefaultedOmittedAndSkipped) {
  // The array text compared with this stops after samples: note and confidence come last and are
  // defaulted, so their elements may be left off the end.
  const Marker minimal{"b", false, {}, std::nullopt, std::nullopt, 0.0};
  for (const char* text : {R"({"buildId":"b","samples":null})", R"({"buildId":"b"})", R"(["b",false,[],null])"}) {
    auto marker = read_record<Marker>(text);
    ASSERT_TRUE(marker) << text << ": " << marker.error().to_string();
    EXPECT_EQ(*marker, minimal) << text;
  }
  EXPECT_EQ(to_json(minimal).value(), R"({"buildId":"b","pending":false,"samples":null,"confidence":0.0})");
  const Marker full{"b", true, {"E1"}, 4, "n", 0.9};
  EXPECT_EQ(to_json(full).value(),
            R"({"buildId":"b","pending":true,"codes":["E1"],"samples":4,"note":"n","confidence":0.9})");

  // An optional field that is not defaulted still needs its array element.
  EXPECT_EQ(error_of<Marker>(R"(["b"])"),
            "invalid length 3, expected struct Marker with 6 elements at line 1 column 5");
  // Defaulted is not nullable.
  EXPECT_EQ(error_of<Marker>(R"({"buildId":"b","pending":null})"),
            "invalid type: null, expected a boolean at line 1 column 29");

  // The unknown key x appears twice and is still accepted, since a skipped key is not checked for
  // duplicates. The declared key stage is, as the next case shows, and skipping does not stretch
  // to surplus array elements.
  auto stage = read_record<Stage>(R"({"x":1,"stage":"boot","x":{"y":[]}})");
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->stage, "boot");
  EXPECT_EQ(error_of<Stage>(R"({"stage":"a","stage":"b"})"), "duplicate field `stage` at line 1 column 20");
  EXPECT_EQ(error_of<Stage>(R"(["a",1])"), "trailing characters at line 1 column 6");

  // Covers nothing given, in both forms, and an array cut short before driver; each must equal a
  // freshly constructed Environment.
  for (const char* text : {"{}", "[]", R"([0,false])"}) {
    auto environment = read_record<Environment>(text);
    ASSERT_TRUE(environment) << text;
    EXPECT_EQ(*environment, Environment{});
  }
}

// A field type of its own: an enum written as a kebab-case text.
enum class Mode { manual, automatic_choice };

}  // namespace
}  // namespace norva::record_test

// The namespaces above are closed because a specialization has to be declared in a namespace that
// encloses its template. It must also come before the first use of Mode as a record field, which
// would otherwise instantiate the general template.
template <>
struct norva::json::JsonTraits<norva::record_test::Mode> {
  using Mode = norva::record_test::Mode;
  // Indexed by the enumerator's value: manual is 0 and automatic_choice is 1. A new enumerator
  // needs its text at the same index, because write looks it up with no range check.
  static constexpr std::string_view kTexts[] = {"manual", "automatic-choice"};
  // A value that is not a string is a type error; a string that matches no text is an unknown
  // variant, whose message lists the texts in table order.
  static Result<Mode> read(const Value& value) {
    const std::string* text = value.if_string();
    if (!text) return std::unexpected(invalid_type(value, "a mode"));
    for (std::size_t k = 0; k < std::size(kTexts); ++k) {
      if (*text == kTexts[k]) return static_cast<Mode>(k);
    }
    return std::unexpected(unknown_variant(value, *text, kTexts));
  }
  static void write(std::string& out, Mode mode) { write_string(out, kTexts[static_cast<std::size_t>(mode)]); }
};

namespace norva::record_test {
namespace {

using namespace norva::json;

// Gathers the supported field types in one record: integers of several widths, nested records,
// optionals, lists, a map, a generic value and the custom Mode. The defaulted comparison takes in
// each member, so the round-trip test notices a field that comes back changed.
struct Everything {
  std::string text;
  bool flag = false;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  double real = 0.0;
  std::optional<uint64_t> maybe;
  std::optional<Build> none;
  std::vector<Build> builds;
  Build build;
  Value data;
  std::map<std::string, int64_t> counts;
  Mode mode = Mode::manual;
  std::vector<std::optional<double>> reals;
  friend bool operator==(const Everything&, const Everything&) = default;
};
NORVA_RECORD(Everything, text, flag, u8, u16, u32, u64, i32, i64, real, maybe, none, builds, build, data, counts, mode,
             reals);

// A new field should get a value other than its default here, or a round trip could not show that
// it was lost. Changing a value also moves the columns expected by the test that edits this text.
Everything sample() {
  Everything e;
  // Newline, quote, backslash and the control byte 0x1F must come out escaped; 0x7F, the
  // multi-byte characters and the slash are written as they are. A hex escape in a literal
  // swallows every hex digit after it, so the character following each one must not be such a
  // digit.
  e.text = "line\nquote\" back\\ ctl\x1F del\x7F S\xC3\xA3o \xE6\xBC\xA2 \xF0\x9F\x98\x80 /";
  e.flag = true;
  e.u8 = 255;
  e.u16 = 65535;
  e.u32 = 4294967295u;
  e.u64 = std::numeric_limits<uint64_t>::max();
  e.i32 = std::numeric_limits<int32_t>::min();
  e.i64 = std::numeric_limits<int64_t>::min();
  e.real = 0.1;
  // A present zero must stay distinct from an absent value: this is written as 0, while none,
  // never set here, is written as null.
  e.maybe = 0;
  e.builds = {Build{"1", "a", "versions/1", "x.exe"}, Build{"2", "b", "versions/2", "y.exe"}};
  e.build = Build{"3", "c", "versions/3", "z.exe"};
  // Keys are given out of order on purpose: the expected bytes have a before z, and a before b in
  // the inner object.
  e.data = *parse_generic(R"({"z":[1,2.5,{"b":null,"a":"x"}],"a":true})");
  e.counts = {{"b", -1}, {"a", 2}};
  e.mode = Mode::automatic_choice;
  e.reals = {1e-7, std::nullopt, 1e16};
  return e;
}

TEST(RecordWrite, RoundTripGivesIdenticalBytes) {
  const Everything original = sample();
  const std::string first = to_json(original).value();
  EXPECT_EQ(first,
            "{\"text\":\"line\\nquote\\\" back\\\\ ctl\\u001f del\x7F S\xC3\xA3o \xE6\xBC\xA2 \xF0\x9F\x98\x80 /\","
            "\"flag\":true,\"u8\":255,\"u16\":65535,\"u32\":4294967295,\"u64\":18446744073709551615,"
            "\"i32\":-2147483648,\"i64\":-9223372036854775808,\"real\":0.1,\"maybe\":0,\"none\":null,"
            "\"builds\":[{\"version\":\"1\",\"buildId\":\"a\",\"relativeDir\":\"versions/1\",\"entrypoint\":\"x.exe\"},"
            "{\"version\":\"2\",\"buildId\":\"b\",\"relativeDir\":\"versions/2\",\"entrypoint\":\"y.exe\"}],"
            "\"build\":{\"version\":\"3\",\"buildId\":\"c\",\"relativeDir\":\"versions/3\",\"entrypoint\":\"z.exe\"},"
            "\"data\":{\"a\":true,\"z\":[1,2.5,{\"a\":\"x\",\"b\":null}]},\"counts\":{\"a\":2,\"b\":-1},"
            "\"mode\":\"automatic-choice\",\"reals\":[1e-7,null,1e16]}");
  auto reread = read_record<Everything>(first);
  ASSERT_TRUE(reread) << reread.error().to_string();
  EXPECT_EQ(*reread, original);
  // Writing the reread record again must give the same bytes, which makes the written form stable
  // and not merely equivalent.
  EXPECT_EQ(to_json(*reread).value(), first);
}

// Bytes that are not UTF-8 (a Linux file name can hold any) would be written
// as they are and then refused by the reader: refuse them when writing.
TEST(RecordWrite, RefusesTextThatWouldNotReadBack) {
  // In order: a byte that UTF-8 never uses, a lead byte with nothing after it, an overlong slash,
  // the surrogate U+D800, U+110000 just past the last code point, and a stray continuation byte
  // after good text.
  const char* bad[] = {"\xFF", "versions/\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\x80"};
  for (const char* text : bad) {
    const Build build{"1", "b", text, "c.exe"};
    // The bad text sits two levels down, in the Build inside State, so the check has to reach
    // nested records; the error names the outer type.
    auto written = to_json(State{1, "i", build, std::nullopt});
    ASSERT_FALSE(written) << text;
    EXPECT_NE(written.error().to_string().find("State"), std::string::npos);
    EXPECT_FALSE(to_value(build)) << text;
    std::string raw;
    write_record(raw, build);
    EXPECT_FALSE(read_record<Build>(raw)) << text;
  }
  // Valid two-byte and four-byte characters must pass, so the check cannot simply refuse
  // everything outside ASCII.
  auto good = to_json(Build{"1", "b", "versions/S\xC3\xA3o \xF0\x9F\x98\x80", "c.exe"});
  ASSERT_TRUE(good);
  EXPECT_TRUE(read_record<Build>(*good));
}

TEST(RecordRead, CustomTypesGenericSubtreesAndMaps) {
  Everything e = sample();
  std::string text = to_json(e).value();
  // Swaps the first occurrence of from and returns the resulting error. The text must contain
  // from: otherwise find gives npos and std::string::replace throws std::out_of_range.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return error_of<Everything>(copy);
  };
  EXPECT_EQ(replace("\"automatic-choice\"", "\"auto\""),
            "unknown variant `auto`, expected `manual` or `automatic-choice` at line 1 column 556");
  // Duplicate keys are refused inside the generic subtree, and by the next case in a map as well,
  // where no declared field list could catch them.
  EXPECT_EQ(replace("{\"a\":true,", "{\"a\":true,\"a\":false,"), "duplicate field `a` at line 1 column 490");
  EXPECT_EQ(replace("{\"a\":2,", "{\"a\":2,\"a\":3,"), "duplicate field `a` at line 1 column 538");
  EXPECT_EQ(replace("\"maybe\":0", "\"maybe\":null"), "<accepted>");

  // A generic subtree is read in sorted form whatever order the text had.
  auto reread = read_record<Everything>(text);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->data.if_object()->members().front().key, "a");
}

// Values built in memory: errors carry no position, surplus elements are
// counted, and to_value gives the sorted generic form.
TEST(RecordValue, InMemoryValues) {
  const State state{1, "install_x", Build{"1", "a", "d", "e"}, std::nullopt};
  auto value = to_value(state);
  ASSERT_TRUE(value);
  std::string text;
  // Here the keys come out sorted by name, active first, whereas to_json would start with
  // schemaVersion. Reading back matches by name, so the order does no harm.
  write_value(text, *value);
  EXPECT_EQ(text, R"({"active":{"buildId":"a","entrypoint":"e","relativeDir":"d","version":"1"},)"
                  R"("installationId":"install_x","lastGood":null,"schemaVersion":1})");
  auto back = read_record_value<State>(*value);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, state);

  Object partial;
  partial.set("schemaVersion", 1);
  auto missing = read_record_value<State>(Value(partial));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `installationId`");
  // Five elements for four fields. Text input reports trailing characters at the first surplus
  // element, but an array in memory has a known size, so the message gives the full length, 5.
  Array surplus{Value(1), Value("i"), Value(nullptr), Value(nullptr), Value(nullptr)};
  auto too_long = read_record_value<State>(Value(surplus));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "invalid length 5, expected fewer elements in array");
  // Has the right length, so that only the value -1 can be the cause of the refusal.
  Array bad{Value(-1), Value("i"), Value(nullptr), Value(nullptr)};
  EXPECT_EQ(read_record_value<State>(Value(bad)).error().to_string(), "invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace norva::record_test
