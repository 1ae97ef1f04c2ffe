// One table of every record file's size cap: a document padded to the cap reads, one byte more does not.
#include <gtest/gtest.h>

#include <functional>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/records/compatibility_key.h"
#include "launcher/src/graphics/records/compatibility_marker.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/saved_choice.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

// All rows write to the same path, one document after the other, so each read sees just the text
// put there immediately before it.
TEST(RecordCapsTest, EveryFileReadsUpToItsCap) {
  platform::test::TempDir dir;
  const auto path = dir / "record.json";
  auto text_of = [](const auto& record) { return json::to_json(record).value(); };
  // Where a reader takes the cap as an argument, the row passes the same number to it. The
  // functional profile, renderer preference and legacy choice readers take none, so their rows
  // check that the cap they apply themselves equals the constant.
  struct Case {
    const char* record;
    uint64_t cap;
    std::string document;
    std::function<bool()> reads;
  } cases[] = {
      {"setup marker", 262'144, text_of(test::valid_marker()),
       [&] { return read_record_file(path, 262'144, parse_setup_marker).has_value(); }},
      {"compatibility marker", kMaxCompatibilityMarkerBytes,
       text_of(GraphicsCompatibilityMarker{8, "b", "dx12", {}, false, 1, std::nullopt, std::nullopt}),
       [&] { return read_record_file(path, kMaxCompatibilityMarkerBytes, parse_compatibility_marker).has_value(); }},
      {"functional profile", kMaxFunctionalRecordBytes,
       text_of(GraphicsFunctionalProfile{1, "b", "dx12", "s", "discrete"}),
       [&] { return read_functional_profile_file(path).has_value(); }},
      {"functional binding", kMaxFunctionalRecordBytes,
       text_of(FunctionalBinding{1, "b", {"dx12", "s", "discrete", "d", "c"}}),
       [&] { return read_functional_binding_file(path, kMaxFunctionalRecordBytes).has_value(); }},
      {"renderer preference", kMaxRendererPreferenceBytes, text_of(GraphicsRendererPreference{1, 4}),
       [&] { return read_renderer_preference_file(path).has_value(); }},
      {"legacy choice", kMaxLegacyChoiceBytes, text_of(LegacyChoice{2, "manual", "gl"}),
       [&] { return read_legacy_choice_file(path).has_value(); }},
      {"saved choice", kMaxSavedChoiceBytes,
       text_of(SavedChoice{1, 11, "b", std::nullopt, "dx12", "s", "discrete", "f", "c", "calibration"}),
       [&] { return read_record_file(path, kMaxSavedChoiceBytes, parse_record<SavedChoice>).has_value(); }},
      {"probe", kMaxProbeBytes, text_of(Probe{1, 11, "a", "b"}),
       [&] { return read_record_file(path, kMaxProbeBytes, parse_record<Probe>).has_value(); }},
  };
  for (const auto& c : cases) {
    for (uint64_t size : {c.cap, c.cap + 1}) {
      // Line feeds may follow the value, so the longer text can be refused only for its size. With
      // a cap of 4096, a document of 100 bytes gets 3996 of them and reads, then 3997 and does
      // not. The document must not exceed the cap, or the unsigned subtraction would wrap around
      // to a huge count.
      std::string text = c.document + std::string(size - c.document.size(), '\n');
      ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
      EXPECT_EQ(c.reads(), size == c.cap) << c.record << " of " << size << " bytes";
    }
    // A byte order mark, an empty file and a second value after the first are not padded to the
    // cap, so here it is the parser that has to refuse them.
    for (std::string bad : {"\xEF\xBB\xBF" + c.document, std::string(), c.document + "{}"}) {
      ASSERT_TRUE(base::replace_file_atomically(path, bad).has_value());
      EXPECT_FALSE(c.reads()) << c.record << ": " << bad;
    }
  }
}

}  // namespace
}  // namespace norva::launcher
