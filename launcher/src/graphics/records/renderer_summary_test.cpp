/*
 * Tests the summary's acceptance rules, its written form and the two operations that rewrite it.
 * Small text builders derive each input from one complete entry, so a case differs from accepted
 * text in a single respect. The file tests use the presence of the ".bak" file as evidence that
 * the writer ran, and therefore delete it between steps.
 */
#include "launcher/src/graphics/records/renderer_summary.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;

// A complete entry with each optional figure and all four strengths. It is spelled the way the
// writer spells it, in field order and with 20.0 rather than 20, because a later test compares
// written bytes with it.
const std::string kEngine =
    R"({"engine":2,"adapterSelector":"dxgi-luid-0123456789abcdef","fps":60.5,"typicalGapMs":20.0,)"
    R"("longestGapMs":30.0,"responseMs":12.5,"memoryMib":300.0,"comparablePeers":1,)"
    R"("strengths":["shorter-pauses","quicker-response","less-memory","more-fps"]})";

// Wraps comma-separated entries in a summary. The head can be replaced to vary the version,
// calibration or build id.
std::string summary(const std::string& engines,
                    const std::string& head = R"("schemaVersion":1,"calibrationVersion":11,"buildId":"b-1")") {
  return "{" + head + R"(,"engines":[)" + engines + "]}";
}

// Replaces only the first occurrence. Missing text is reported as a failure, so a mistyped pattern
// cannot leave a case testing unchanged input.
std::string with(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Changes only the engine number, which makes entries that can share a list without clashing.
std::string engine_no(int n, const std::string& base = kEngine) {
  return with(base, R"("engine":2)", R"("engine":)" + std::to_string(n));
}

TEST(RendererSummaryTest, Checks) {
  // With no strengths listed, a case can drop the response or memory figure without breaking the
  // rule that ties those figures to a strength.
  const std::string plain = with(
      kEngine, R"("strengths":["shorter-pauses","quicker-response","less-memory","more-fps"])", R"("strengths":[])");
  // Both lists use consecutive numbers from 1. The list of ten fills the range exactly; the
  // eleventh entry breaks both the count limit and the range.
  std::string eleven, ten;
  for (int k = 1; k <= 11; ++k) {
    eleven += (k > 1 ? "," : "") + engine_no(k);
    if (k <= 10) ten += (k > 1 ? "," : "") + engine_no(k);
  }
  // The same record as a JSON array: nine values in declared field order, with null for the two
  // optional figures.
  const std::string array_engine = R"([2,"s",60.0,1.0,2.0,null,null,0,[]])";
  // Most limits are tested on both sides, such as selectors of 512 and 513 bytes or 9 and 10
  // peers. Duplicate keys are refused even when the key is unknown and would be skipped, and the
  // array form must have exactly as many values as the record has fields.
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"full entry", summary(kEngine), true},
      {"no engines", summary(""), true},
      {"ten engines", summary(ten), true},
      {"eleven engines", summary(eleven), false},
      {"unknown top key skipped", summary(kEngine).insert(1, R"("note":{"a":[1]},)"), true},
      {"unknown entry key skipped", summary(with(kEngine, "{", R"({"extra":"x",)")), true},
      {"top key twice", summary(kEngine).insert(1, R"("buildId":"b-1",)"), false},
      {"entry key twice", summary(with(kEngine, "{", R"({"fps":1.0,)")), false},
      {"skipped key twice", summary(kEngine).insert(1, R"("note":1,"note":2,)"), false},
      {"skipped entry key twice", summary(with(kEngine, "{", R"({"x":1,"x":1,)")), false},
      {"array form", R"([1,11,"b-1",[)" + array_engine + "]]", true},
      {"array of five", R"([1,11,"b-1",[],null])", false},
      {"engine array of eight", R"([1,11,"b-1",[[2,"s",60.0,1.0,2.0,null,null,0]]])", false},
      {"engine array of ten", R"([1,11,"b-1",[[2,"s",60.0,1.0,2.0,null,null,0,[],1]]])", false},
      {"response absent", summary(with(plain, R"("responseMs":12.5,)", "")), true},
      {"calibration 10", summary(kEngine, R"("schemaVersion":1,"calibrationVersion":10,"buildId":"b-1")"), false},
      {"schema 2", summary(kEngine, R"("schemaVersion":2,"calibrationVersion":11,"buildId":"b-1")"), false},
      {"build in other case", summary(kEngine, R"("schemaVersion":1,"calibrationVersion":11,"buildId":"B-1")"), false},
      {"engine 0", summary(engine_no(0)), false},
      {"engine 11", summary(engine_no(11)), false},
      {"engine twice", summary(kEngine + "," + kEngine), false},
      {"engine 256", summary(engine_no(256)), false},
      {"empty selector", summary(with(kEngine, "dxgi-luid-0123456789abcdef", "")), false},
      {"selector 512", summary(with(kEngine, "dxgi-luid-0123456789abcdef", std::string(512, 's'))), true},
      {"selector 513", summary(with(kEngine, "dxgi-luid-0123456789abcdef", std::string(513, 's'))), false},
      {"fps 0", summary(with(kEngine, "60.5", "0")), false},
      {"typical gap 0", summary(with(kEngine, R"("typicalGapMs":20.0)", R"("typicalGapMs":0)")), true},
      {"typical gap -0", summary(with(kEngine, R"("typicalGapMs":20.0)", R"("typicalGapMs":-0.0)")), true},
      {"typical gap negative", summary(with(kEngine, R"("typicalGapMs":20.0)", R"("typicalGapMs":-1.0)")), false},
      {"longest below typical", summary(with(kEngine, R"("longestGapMs":30.0)", R"("longestGapMs":19.9)")), false},
      {"longest equal typical", summary(with(kEngine, R"("longestGapMs":30.0)", R"("longestGapMs":20.0)")), true},
      {"response 0", summary(with(kEngine, "12.5", "0")), true},
      {"response negative", summary(with(kEngine, "12.5", "-1")), false},
      {"memory 0", summary(with(kEngine, "300.0", "0")), false},
      {"peers 9", summary(with(kEngine, R"("comparablePeers":1)", R"("comparablePeers":9)")), true},
      {"peers 10", summary(with(kEngine, R"("comparablePeers":1)", R"("comparablePeers":10)")), false},
      {"no peers, a strength", summary(with(kEngine, R"("comparablePeers":1)", R"("comparablePeers":0)")), false},
      {"no peers, no strength", summary(with(plain, R"("comparablePeers":1)", R"("comparablePeers":0)")), true},
      {"quicker without response",
       summary(with(with(plain, R"("strengths":[])", R"("strengths":["quicker-response"])"), "12.5", "null")), false},
      {"less-memory without memory",
       summary(with(with(plain, R"("strengths":[])", R"("strengths":["less-memory"])"), "300.0", "null")), false},
      {"word twice", summary(with(plain, R"("strengths":[])", R"("strengths":["more-fps","more-fps"])")), false},
      {"five words", summary(with(kEngine, R"("more-fps"])", R"("more-fps","shorter-pauses"])")), false},
      {"unknown word", summary(with(plain, R"("strengths":[])", R"("strengths":["faster"])")), false},
      {"text after", summary(kEngine) + " x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_renderer_results(c.text, "b-1", 11).has_value(), c.accepted) << c.name;
  }
  // An explicit null is accepted like an absent key, and leaves the optional empty rather than
  // zero.
  auto null_response = parse_renderer_results(summary(with(plain, "12.5", "null")), "b-1", 11);
  ASSERT_TRUE(null_response.has_value());
  EXPECT_FALSE(null_response->engines[0].responseMs.has_value());
  // An unknown key leaves no trace: the result equals that of the text without it.
  EXPECT_EQ(parse_renderer_results(summary(kEngine), "b-1", 11),
            parse_renderer_results(with(summary(kEngine), R"("engine":2,)", R"("engine":2,"zz":null,)"), "b-1", 11));
}

TEST(RendererSummaryTest, SizeCapAndWrittenForm) {
  const std::string text = summary(kEngine);
  std::string padded = text;
  // Trailing spaces are valid JSON whitespace, so only the length changes. 32,768 bytes are
  // accepted and one more space is refused.
  padded.resize(32'768, ' ');
  EXPECT_TRUE(parse_renderer_results(padded, "b-1", 11).has_value());
  padded += ' ';
  EXPECT_FALSE(parse_renderer_results(padded, "b-1", 11).has_value());

  TempDir dir;
  // Whole numbers and empty optionals show the fixed spelling: 60 is written as 60.0, and a
  // missing figure as null instead of being left out.
  Results r{1, 11, "b-1", {Engine{3, "s", 60, 1, 2, std::nullopt, std::nullopt, 0, {}}}};
  ASSERT_TRUE(write_renderer_summary(dir / "graphics-renderer-summary.json", r).has_value());
  EXPECT_EQ(
      *base::read_file_capped(dir / "graphics-renderer-summary.json", 4096),
      R"({"schemaVersion":1,"calibrationVersion":11,"buildId":"b-1","engines":[{"engine":3,"adapterSelector":"s",)"
      R"("fps":60.0,"typicalGapMs":1.0,"longestGapMs":2.0,"responseMs":null,"memoryMib":null,)"
      R"("comparablePeers":0,"strengths":[]}]})");
  // The writer leaves a backup even on the first write to an empty folder, and the tests below
  // rely on this.
  EXPECT_TRUE(platform::symlink_status(dir / "graphics-renderer-summary.bak").has_value());
  auto full = parse_renderer_results(text, "b-1", 11);
  ASSERT_TRUE(write_renderer_summary(dir / "graphics-renderer-summary.json", *full).has_value());
  // Parsing and writing again gives back the same bytes, so a rewrite does not reshape a file
  // already in this form.
  EXPECT_EQ(*base::read_file_capped(dir / "graphics-renderer-summary.json", 4096), text);
}

// For files the test knows to exist: the result is dereferenced without a check.
std::string file_text(const std::filesystem::path& path) { return *base::read_file_capped(path, 1 << 20); }

// The starting file is placed without the summary writer, so no backup exists until one of the two
// operations really writes.
TEST(RendererSummaryTest, CarryOverAndRebindingWriteOnlyOnChange) {
  TempDir dir;
  const auto path = dir / "graphics-renderer-summary.json";
  const std::string text = summary(kEngine + "," + engine_no(5));
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());

  // Nothing of another build, and an unchanged build id, is rewritten.
  carry_renderer_summary_to_build(dir.path(), "b-0", "b-2");
  // The build matches here, but source and target are equal, so there is nothing to change. The
  // call before it stops earlier, because "b-0" is not the build in the file.
  carry_renderer_summary_to_build(dir.path(), "b-1", "b-1");
  EXPECT_FALSE(platform::symlink_status(backup_sibling(path)).has_value());
  carry_renderer_summary_to_build(dir.path(), "b-1", "b-2");
  // Comparing the whole text shows that the build id is the only thing the carry altered.
  EXPECT_EQ(file_text(path), with(text, R"("buildId":"b-1")", R"("buildId":"b-2")"));

  // Each rebinding matches on one side only: engine 2 exists but holds another selector, and the
  // second has the right selector for an engine that is not in the file.
  const SelectorRebinding none[] = {{2, "other", "new"}, {7, "dxgi-luid-0123456789abcdef", "new"}};
  // The carry above left a backup; removing it makes its absence meaningful for the next check.
  ASSERT_TRUE(platform::remove_file(backup_sibling(path)).has_value());
  rebind_renderer_summary(dir.path(), "b-2", none);
  EXPECT_FALSE(platform::symlink_status(backup_sibling(path)).has_value());

  // Both match engine 5 as stored. The first one applies and ends the search, so "second" must not
  // appear in the result.
  const SelectorRebinding moved[] = {{5, "dxgi-luid-0123456789abcdef", "dxgi-luid-00000000000000ff"},
                                     {5, "dxgi-luid-0123456789abcdef", "second"}};
  rebind_renderer_summary(dir.path(), "b-2", moved);
  auto after = parse_renderer_results(file_text(path), "b-2", 11);
  ASSERT_TRUE(after.has_value());
  // Engine 2 had the same old selector and keeps it, since the rebindings name engine 5.
  EXPECT_EQ(after->engines[0].adapterSelector, "dxgi-luid-0123456789abcdef");
  EXPECT_EQ(after->engines[1].adapterSelector, "dxgi-luid-00000000000000ff");

  // No file: nothing to do, nothing printed.
  TempDir empty;
  testing::internal::CaptureStderr();
  rebind_renderer_summary(empty.path(), "b-2", moved);
  carry_renderer_summary_to_build(empty.path(), "b-2", "b-3");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(platform::symlink_status(empty / "graphics-renderer-summary.json").has_value());
}

// Shows that the amount read stays bounded whatever the file's length, and that the cut-off bytes
// are not mistaken for a complete summary.
TEST(RendererSummaryTest, AHugeSparseSummaryIsRefusedThroughTheCappedRead) {
  TempDir dir;
  const auto path = dir / "graphics-renderer-summary.json";
  {
    // The file object lives only in this block, so it is gone before the summary is read back.
    auto file = platform::File::open(
        path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_always});
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all(summary("")).has_value());
    // Seeking to 1,073,741,824 and writing one space gives a length of 1 GiB plus one byte, with
    // little data actually written.
    ASSERT_TRUE(file->seek(uint64_t{1} << 30).has_value());
    ASSERT_TRUE(file->write_all(" ").has_value());
  }
  auto bytes = read_renderer_summary_bytes(dir.path());
  ASSERT_TRUE(bytes.has_value() && bytes->has_value());
  // The cap plus one byte: 32,768 + 1. That extra byte makes the parser refuse the content on size
  // alone, although it begins with a valid summary.
  EXPECT_EQ((*bytes)->size(), 32'769u);
  EXPECT_FALSE(parse_renderer_results(**bytes, "b-1", 11).has_value());
  carry_renderer_summary_to_build(dir.path(), "b-1", "b-2");
  // No backup means that the carry gave up before writing and left the huge file as it was.
  EXPECT_FALSE(platform::symlink_status(backup_sibling(path)).has_value());
}

}  // namespace
}  // namespace norva::launcher
