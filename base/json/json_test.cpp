/*
 * Pins down the JSON parser, the number type and the writers through exact strings: error texts
 * with their positions, and output bytes. Most tests parse a text and then inspect the tree or
 * write it back with compact, so a parser fault can also show in a writer test. The last test
 * builds its values in memory, checks that each one survives being written and parsed again, then
 * compares the same lines with the output of a Python script run through a pipe. Tests share no
 * state and can run in any order.
 */
#include "base/json/json.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace norva::json {
namespace {

// Accepted text yields a marker instead of an error, so a case that should have been refused fails
// with a readable difference.
std::string error_of(std::string_view text) {
  auto value = parse(text);
  return value ? std::string("<accepted>") : value.error().to_string();
}

std::string compact(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

struct Refusal {
  std::string text;
  std::string message;
};

TEST(JsonParse, RefusesMalformedTextWithPosition) {
  const Refusal cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // an encoded surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // beyond U+10FFFF
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},          // cut short
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  // The input is printed on failure because many cases share the same message.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << "input: " << c.text;
}

TEST(JsonParse, DecodesEscapesAndKeepsDocumentOrder) {
  // The pair d83d, de00 is one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes in
  // UTF-8.
  auto value = parse(" {\"b\":\"\\u00e9\\ud83d\\ude00\\/\\b\\\"\",\r\n\t\"a\":[true,false,null],\"b\":-0} ");
  ASSERT_TRUE(value) << value.error().to_string();
  const Object& object = *value->if_object();
  ASSERT_EQ(object.size(), 3u);
  EXPECT_EQ(object.members()[0].key, "b");
  EXPECT_EQ(*object.members()[0].value.if_string(), "\xC3\xA9\xF0\x9F\x98\x80/\b\"");
  EXPECT_EQ(object.members()[1].key, "a");
  EXPECT_EQ(object.members()[2].key, "b");  // the repeat is kept for the record layer to refuse
  // The writer doesn't mirror the input escapes: the solidus and the non-ASCII text come out raw,
  // while backspace and the quote are escaped again. The token -0 counts as a float, hence -0.0.
  EXPECT_EQ(compact(*value), "{\"b\":\"\xC3\xA9\xF0\x9F\x98\x80/\\b\\\"\",\"a\":[true,false,null],\"b\":-0.0}");
}

TEST(JsonParse, RecordsWhereValuesAndKeysEnd) {
  // On the second line the key's quotes stand at columns 3 and 7, the bracket at 10, the string
  // from 14 to 19 and the closing bracket at 20.
  auto value = parse("{\n  \"key\": [1, \"text\"],\n  \"n\": 12345\n}");
  ASSERT_TRUE(value);
  const Object& object = *value->if_object();
  EXPECT_EQ(object.members()[0].key_end, (Position{2, 7}));
  const Array& items = *object.members()[0].value.if_array();
  EXPECT_EQ(items[1].begin(), (Position{2, 14}));
  EXPECT_EQ(items[1].end(), (Position{2, 19}));
  EXPECT_EQ(object.members()[0].value.end(), (Position{2, 20}));
  // A number ends at its last digit, column 12, even though the parser can tell it is over only
  // from the newline that follows.
  EXPECT_EQ(object.members()[1].value.end(), (Position{3, 12}));
  EXPECT_EQ(value->end(), (Position{4, 1}));
}

// Both entry points must stop at the same depth: 127 levels are read, and the 128th opening
// bracket is refused at its own column.
TEST(JsonParse, NestingLimit) {
  for (bool generic : {false, true}) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto ok = generic ? parse_generic(nested(kMaxDepth - 1)) : parse(nested(kMaxDepth - 1));
    EXPECT_TRUE(ok);
    auto deep = generic ? parse_generic(nested(kMaxDepth)) : parse(nested(kMaxDepth));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 128");
  }
  std::string objects;
  for (int k = 0; k < kMaxDepth; ++k) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  // Each level adds the five bytes of {"a": so the 128th brace is byte 127 * 5 + 1 = 636.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonNumber, KindAndConversions) {
  struct Case {
    std::string token;
    Number::Kind kind;
    std::optional<uint64_t> u64;
    std::optional<int64_t> i64;
  };
  using K = Number::Kind;
  // The cases sit on the edges of the 64-bit ranges: one step past either end turns the token into
  // a float, and both integer conversions then give nothing. Zero fits both conversions. A
  // fraction or exponent makes a float even when the value is whole, as in 1.0 and 1e0.
  const Case cases[] = {
      {"0", K::unsigned_integer, 0, 0},
      {"18446744073709551615", K::unsigned_integer, std::numeric_limits<uint64_t>::max(), std::nullopt},
      {"18446744073709551616", K::floating, std::nullopt, std::nullopt},
      {"-9223372036854775808", K::negative_integer, std::nullopt, std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", K::floating, std::nullopt, std::nullopt},
      {"-0", K::floating, std::nullopt, std::nullopt},
      {"1.0", K::floating, std::nullopt, std::nullopt},
      {"1e0", K::floating, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Number n = Number::from_token(c.token);
    EXPECT_EQ(n.kind(), c.kind) << c.token;
    EXPECT_EQ(n.to_u64(), c.u64) << c.token;
    EXPECT_EQ(n.to_i64(), c.i64) << c.token;
  }
  // Values too small for a double become zero and keep their sign, which only signbit can show
  // since -0.0 == 0.0.
  EXPECT_EQ(Number::from_token("1e-400").to_double(), 0.0);
  EXPECT_TRUE(std::signbit(Number::from_token("-1e-400").to_double()));
  EXPECT_EQ(Number::from_token("4.9e-324").to_double(), std::numeric_limits<double>::denorm_min());
  // The exponent alone is beyond a double, but thirty decimal places bring the value back to
  // 1e300, so range must be judged on the whole number.
  EXPECT_EQ(Number::from_token("0.000000000000000000000000000001e330").to_double(), 1e300);
  // Underflow is accepted by the parser, unlike 1e400, which is out of range.
  EXPECT_TRUE(parse("1e-400"));
}

TEST(JsonWriter, FloatFormat) {
  struct Case {
    double value;
    std::string text;
  };
  // Plain notation runs from 1e-5 up to just below 1e16, and the neighbours 9.9e-6 and 1e16 switch
  // to an exponent. Plain whole numbers get .0 so that they read back as floats.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.9e-6, "9.9e-6"},
      {1e-7, "1e-7"},
      {-2.5e-8, "-2.5e-8"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1.5e300, "1.5e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_double(out, c.value);
    EXPECT_EQ(out, c.text);
    // The non-finite values are written as null, which is not a number token and so must not reach
    // from_token.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(Number::from_token(out).to_double(), c.value) << out;
    }
  }
}

TEST(JsonWriter, NumbersAreNormalised) {
  auto value = parse("[1E2,1.50,-0,18446744073709551616,-7,0]");
  ASSERT_TRUE(value);
  // Floats are rewritten in the writer's form, while integers within 64 bits keep their digits.
  // 18446744073709551616 is one past the unsigned range, so it is treated as a float and loses
  // digits.
  EXPECT_EQ(compact(*value), "[100.0,1.5,-0.0,1.8446744073709552e19,-7,0]");
  // NaN becomes null when the Value is constructed, before any writing.
  EXPECT_EQ(compact(Value(Array{Value(std::nan("")), Value(uint64_t{18446744073709551615u}), Value(int64_t{-5})})),
            "[null,18446744073709551615,-5]");
}

TEST(JsonGeneric, MembersSortedByteOrderAndRepeatsRefused) {
  auto value = parse_generic("{\"z\":1,\"\xC3\xA9\":{\"b\":2,\"a\":[{\"y\":0,\"x\":0}]},\"Z\":3,\"a\":4}");
  ASSERT_TRUE(value);
  // Byte order puts Z (0x5A) before a (0x61), z (0x7A) and the accented key (0xC3). Sorting also
  // reaches objects inside arrays.
  EXPECT_EQ(compact(*value), "{\"Z\":3,\"a\":4,\"z\":1,\"\xC3\xA9\":{\"a\":[{\"x\":0,\"y\":0}],\"b\":2}}");

  auto repeated = parse_generic("{\"b\":[{\"a\":null,\"a\":null}]}");
  ASSERT_FALSE(repeated);
  // Column 19 is the closing quote of the second key, so the position survives from parsing into
  // the sorting step.
  EXPECT_EQ(repeated.error().to_string(), "duplicate field `a` at line 1 column 19");

  Object object;
  object.set("outcome", "x");
  object.set("codes", Array{});
  object.set("failure", Object{});
  // Setting an existing key replaces its value in place, so the object still has three members.
  object.set("codes", Array{Value("E1")});
  EXPECT_EQ(compact(Value(object)), "{\"codes\":[\"E1\"],\"failure\":{},\"outcome\":\"x\"}");
  ASSERT_NE(object.find("codes"), nullptr);
  EXPECT_EQ(object.find("missing"), nullptr);
}

// The writer's bytes must equal Python's json.dumps on the same values.
TEST(JsonWriter, MatchesPythonDumps) {
#ifdef _WIN32
  // The rest relies on popen and getpid, which are POSIX calls.
  GTEST_SKIP() << "python3 runs on the host only";
#else
  std::vector<Value> corpus;
  std::string all_controls;
  // Each control character goes in alone and then all together. The sized string constructor is
  // needed because the first one is NUL, which would end a C string.
  for (int c = 0; c < 0x20; ++c) {
    all_controls += static_cast<char>(c);
    corpus.emplace_back(std::string(1, static_cast<char>(c)));
  }
  corpus.emplace_back(all_controls);
  corpus.emplace_back("del \x7F quote \" backslash \\ solidus / end");
  // The literal is split because a hex escape takes every hex digit after it: the e of the next
  // piece would otherwise join \xB5.
  corpus.emplace_back(
      "S\xC3\xA3o Jo\xC3\xA3o, a\xC3\xA7\xC3\xA3o, cora\xC3\xA7\xC3\xB5"
      "es, \xC3\xAA\xC3\xA9\xC3\xA1");
  // The text ends with U+0085 and U+2028, which Unicode counts as line breaks although JSON allows
  // them raw in strings.
  corpus.emplace_back(
      "\xE6\xBC\xA2\xE5\xAD\x97 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \xF0\x9F\x98\x80 \xC2\x85 \xE2\x80\xA8");
  corpus.emplace_back(Array{Value(0), Value(std::numeric_limits<uint64_t>::max()),
                            Value(std::numeric_limits<int64_t>::min()), Value(-1), Value(true), Value(nullptr)});
  // Keys are set out of order on purpose; set must store them as Alpha, alpha, zeta and then the
  // accented key.
  Object nested;
  nested.set("zeta", all_controls);
  nested.set("\xC3\xA7\xC3\xA3o", Array{Value("/"), Value(Object{})});
  nested.set("Alpha", Array{});
  nested.set("alpha", 42);
  Object outer;
  outer.set("\xF0\x9F\x98\x80", nested);
  outer.set("b", "\t\"\\");
  outer.set("a", Value(Array{Value(nested)}));
  corpus.emplace_back(outer);
  // A record's members keep their declared order; Python keeps it too.
  Object ordered;
  // push_back leaves the keys unsorted. This object must stay last in the corpus, since the loop
  // below marks the last value differently.
  ordered.push_back("schemaVersion", 1);
  ordered.push_back("installationId", "install_\xC3\xA9");
  ordered.push_back("active", nullptr);
  corpus.emplace_back(ordered);

  std::string ours;
  std::string input;
  for (const Value& value : corpus) {
    std::string line;
    // Newlines inside strings are written as escapes, so every value takes exactly one line of the
    // exchange.
    write_value(line, value);
    auto reread = parse(line);
    ASSERT_TRUE(reread) << line;
    EXPECT_EQ(*reread, value) << line;  // nothing lost on the way
    ours += line + "\n";
    // Only the last value gets the r prefix; a value appended after the unsorted object would take
    // that mark from it.
    input += (&value == &corpus.back() ? "r " : "s ") + line + "\n";
  }
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("norva-json-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "in.txt", std::ios::binary) << input; }
  // The stream above is a temporary, destroyed at the end of its statement, so the input is
  // flushed before the script opens it.
  std::string command =
      "python3 \"" + std::string(NORVA_SOURCE_DIR) + "/base/testdata/json_dumps.py\" < \"" + (dir / "in.txt").string() + "\"";
  std::string theirs;
  // If the pipe can't be opened, theirs stays empty and the final comparison fails rather than
  // passing unnoticed.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) theirs.append(buf, n);
    // A script that ends with an error fails here, even if its output happened to match.
    EXPECT_EQ(::pclose(pipe), 0);
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(ours, theirs);
#endif
}

}  // namespace
}  // namespace norva::json
