/*
 * Writes small JSON files into a temporary folder and checks how the launcher reads, names and
 * clears the reports there. Discovery reports are tested in two steps, since a file can read well
 * and still be refused for its backend. Calibration reports go through a single call that answers
 * with a kind. The helpers at the top build the texts, so a case differs from a good report in
 * little more than what its name says.
 */
#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_test_support.h"
#include "launcher/src/graphics/records/calibration_report_file.h"
#include "launcher/src/graphics/records/discovery_report.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;

// The parent folder comes first, as a report path can name one that a fresh temporary directory
// lacks. A failed ASSERT leaves only this helper, not the calling test.
void put(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(platform::create_directories(path.parent_path()).has_value());
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
}

// The same text grown with trailing blanks to exactly `size` bytes.
std::string padded(std::string text, size_t size) {
  // resize would cut a longer text into broken JSON. Blanks after a JSON value are legal, so size
  // stays the only thing that changes.
  EXPECT_LE(text.size(), size);
  text.resize(size, ' ');
  return text;
}

// The closing brace must stay the last character, because the "extra adapter key" case cuts it off
// to append a further member.
const std::string kAdapter =
    R"({"selector":"dxgi-luid-0123456789abcdef","label":"GPU","details":"d","kind":"discrete","hardwareAdapter":true})";

std::string discovery(const std::string& tail) {
  return R"({"schemaVersion":2,"calibrationVersion":11,"backend":"dx12",)" + tail + "}";
}

// Repeats the same adapter: 0 gives [], 2 gives two equal objects with a comma between. The
// 16-adapter case therefore also shows that duplicate selectors are accepted.
std::string adapters(size_t n) {
  std::string out = "[";
  for (size_t k = 0; k < n; ++k) out += (k ? "," : "") + kAdapter;
  return out + "]";
}

// Sixteen adapters and 512 detail characters are accepted; 17 and 513 still read but are refused.
// Shape errors, such as an unknown key at either level or an array of five, already stop the
// reading. A success must carry no detail, not even an empty one, though null counts as none; a
// failure needs a detail and no adapters.
TEST(DiscoveryReportTest, ReadingAndAcceptance) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
    bool accepted;
    GraphicsBackend backend = kBackendDx12;
  } cases[] = {
      {"success, no adapters", discovery(R"("success":true,"adapters":[])"), true, true},
      {"detail null", discovery(R"("success":true,"failureDetail":null,"adapters":[])"), true, true},
      {"16 adapters", discovery(R"("success":true,"adapters":)" + adapters(16)), true, true},
      {"17 adapters", discovery(R"("success":true,"adapters":)" + adapters(17)), true, false},
      {"array of six", R"([2,11,"dx12",true,null,)" + adapters(1) + "]", true, true},
      {"array of five", R"([2,11,"dx12",true,null])", false, false},
      {"extra top key", discovery(R"("success":true,"adapters":[],"x":1)"), false, false},
      {"extra adapter key",
       discovery(R"("success":true,"adapters":[)" + kAdapter.substr(0, kAdapter.size() - 1) + R"(,"x":1}])"), false,
       false},
      {"empty detail with success", discovery(R"("success":true,"failureDetail":"","adapters":[])"), true, false},
      {"failure with detail", discovery(R"("success":false,"failureDetail":"no device","adapters":[])"), true, true},
      {"failure without detail", discovery(R"("success":false,"adapters":[])"), true, false},
      {"failure with an adapter", discovery(R"("success":false,"failureDetail":"x","adapters":)" + adapters(1)), true,
       false},
      {"detail 512", discovery(R"("success":false,"failureDetail":")" + std::string(512, 'd') + R"(","adapters":[])"),
       true, true},
      {"detail 513", discovery(R"("success":false,"failureDetail":")" + std::string(513, 'd') + R"(","adapters":[])"),
       true, false},
      {"detail tab", discovery(R"("success":false,"failureDetail":"a\tb","adapters":[])"), true, false},
      {"detail DEL", discovery("\"success\":false,\"failureDetail\":\"a\x7F\",\"adapters\":[]"), true, false},
      {"detail U+0085", discovery(R"("success":false,"failureDetail":"a\u0085","adapters":[])"), true, false},
      {"schema 1", R"({"schemaVersion":1,"calibrationVersion":11,"backend":"dx12","success":true,"adapters":[]})", true,
       false},
      {"calibration 10", R"({"schemaVersion":2,"calibrationVersion":10,"backend":"dx12","success":true,"adapters":[]})",
       true, false},
      {"backend DX12", R"({"schemaVersion":2,"calibrationVersion":11,"backend":"DX12","success":true,"adapters":[]})",
       true, false},
      {"other run backend", discovery(R"("success":true,"adapters":[])"), true, false, kBackendVulkan},
      {"selector with a space",
       discovery(R"("success":true,"adapters":[{"selector":"a b","label":"","details":"",)"
                 R"("kind":"discrete","hardwareAdapter":true}])"),
       true, false},
      {"selector with a slash",
       discovery(R"("success":true,"adapters":[{"selector":"a/b","label":"","details":"",)"
                 R"("kind":"discrete","hardwareAdapter":true}])"),
       true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = discovery_report_path(dir.path(), c.backend);
    put(path, c.text);
    auto report = read_discovery_report_file(path);
    EXPECT_EQ(report.has_value(), c.reads) << c.name;
    if (report) {
      EXPECT_EQ(discovery_report_is_acceptable(*report, c.backend), c.accepted) << c.name;
    }
  }
}

// The cap is inclusive and counts the blanks too: 65,536 bytes read and 65,537 do not, with the
// same report inside.
TEST(DiscoveryReportTest, SizeCap) {
  TempDir dir;
  const auto path = discovery_report_path(dir.path(), kBackendGl);
  EXPECT_EQ(path.filename(), "gl-adapters.json");
  const std::string text = R"({"schemaVersion":2,"calibrationVersion":11,"backend":"gl","success":true,"adapters":[]})";
  put(path, padded(text, 65'536));
  EXPECT_TRUE(read_discovery_report_file(path).has_value());
  put(path, padded(text, 65'537));
  EXPECT_FALSE(read_discovery_report_file(path).has_value());
}

// A colon or a dot in the selector becomes an underscore, while letters of both cases, digits and
// hyphens stay. Replacement goes by character and not by byte: the two-byte and the three-byte
// UTF-8 sequence each give one underscore. Of a 130-character selector the name keeps 120.
TEST(CalibrationReportFileTest, FileNames) {
  const std::string long_selector(130, 's');
  struct Case {
    GraphicsBackend backend;
    std::string selector;
    uint32_t samples;
    std::string name;
  } cases[] = {
      {kBackendDx12, "dxgi-luid-0123456789abcdef", 1, "dx12-dxgi-luid-0123456789abcdef-aa1.json"},
      {kBackendNativeSkiaGpu, "skia-gpu:00AB", 4, "native-skia-gpu-skia-gpu_00AB-aa4.json"},
      {kBackendGl, "a.b_c", 2, "gl-a_b_c-aa2.json"},
      {kBackendVulkan, "caf\xC3\xA9-\xE2\x82\xAC", 1, "vulkan-caf_-_-aa1.json"},
      {kBackendVulkan, long_selector, 1, "vulkan-" + std::string(120, 's') + "-aa1.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calibration_report_path("root", c.backend, c.selector, c.samples),
              std::filesystem::path("root") / "graphics-calibration" / c.name);
  }
}

// A report of a dx12 run on kRunSelector at `samples`, in object form.
const std::string kRunSelector = "dxgi-luid:01.ab";
// The colon and the dot in the selector make it differ from its file-name form, which the identity
// case depends on.
GraphicsCalibrationReport run_report(uint32_t samples = 1) {
  auto r = test::qualified_report();
  r.adapterSelector = kRunSelector;
  r.sampleCount = samples;
  return r;
}

// The report's array form, from its object form, with one element less or more.
std::string array_form(const std::string& object_text, int extra) {
  // The text must be a valid JSON object, because the result is dereferenced at once. `object`
  // refers into `value`, which has to outlive the loop.
  auto value = json::parse(object_text);
  const json::Object& object = *value->if_object();
  std::string out = "[";
  size_t count = 0;
  for (const auto& member : object) {
    // `count` is the number of elements already written. With 72 members and `extra` at -1, the
    // loop ends once 71 are out and leaves off the last.
    if (extra < 0 && count + 1 == object.size()) break;
    if (count++ > 0) out += ',';
    json::write_value(out, member.value);
  }
  if (extra > 0) out += ",null";
  return out + "]";
}

TEST(CalibrationReportFileTest, StepsAndOutcomeWords) {
  const std::string good = calibration_report_to_json(run_report());
  // The unchanged report has to meet the contract first; otherwise a case could be refused for a
  // reason other than the one it names.
  ASSERT_TRUE(report_meets_contract(run_report(), kBackendDx12, 1));
  auto changed = [](auto change) {
    auto r = run_report();
    change(r);
    return calibration_report_to_json(r);
  };
  // At the limits, 32,768 bytes and 1,024 characters of details pass, and one more gives too_large
  // or details_too_long. A line break may follow the value, a second value may not. Identity
  // compares the selector as the run knows it, so dxgi-luid_01_ab is refused although it yields
  // the same file name.
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    ReportReadKind kind;
    uint32_t run_samples = 1;
  } cases[] = {
      {"object form", good, ReportReadKind::report},
      {"line break after", good + "\r\n", ReportReadKind::report},
      {"exactly 32768 bytes", padded(good, 32'768), ReportReadKind::report},
      {"32769 bytes", padded(good, 32'769), ReportReadKind::too_large},
      {"72 elements", array_form(good, 0), ReportReadKind::report},
      {"71 elements", array_form(good, -1), ReportReadKind::not_a_report},
      {"73 elements", array_form(good, 1), ReportReadKind::not_a_report},
      {"second value", good + " {}", ReportReadKind::not_a_report},
      {"a string", std::string("\"report\""), ReportReadKind::not_a_report},
      {"no file", std::nullopt, ReportReadKind::no_report},
      {"details 1024", changed([](auto& r) { r.adapterDetails = std::string(1024, 'd'); }), ReportReadKind::report},
      {"details 1025", changed([](auto& r) { r.adapterDetails = std::string(1025, 'd'); }),
       ReportReadKind::details_too_long},
      {"file-name form of the selector", changed([](auto& r) { r.adapterSelector = "dxgi-luid_01_ab"; }),
       ReportReadKind::wrong_identity},
      {"other backend", changed([](auto& r) { r.backend = "vulkan"; }), ReportReadKind::wrong_identity},
      {"measured at 2, run at 4", calibration_report_to_json(run_report(2)), ReportReadKind::wrong_identity, 4},
      {"contract broken", changed([](auto& r) { r.workloadSuiteVersion = 2; }), ReportReadKind::contract_broken},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = calibration_report_path(dir.path(), kBackendDx12, kRunSelector, c.run_samples);
    EXPECT_EQ(path.filename(), "dx12-dxgi-luid_01_ab-aa" + std::to_string(c.run_samples) + ".json");
    // Without a text the report folder is absent too, and the reading must still say no_report
    // rather than read_failure.
    if (c.text) put(path, *c.text);
    auto reading = read_calibration_report_file(path, kBackendDx12, kRunSelector, c.run_samples);
    EXPECT_EQ(reading.kind, c.kind) << c.name;
    EXPECT_EQ(reading.report.has_value(), c.kind == ReportReadKind::report) << c.name;
  }
  // A folder at the path cannot be read as a file.
  TempDir dir;
  const auto path = calibration_report_path(dir.path(), kBackendDx12, kRunSelector, 1);
  ASSERT_TRUE(platform::create_directories(path).has_value());
  auto folder = read_calibration_report_file(path, kBackendDx12, kRunSelector, 1);
  // Either kind will do; a folder must just not pass for a report or for an absent file.
  EXPECT_TRUE(folder.kind == ReportReadKind::read_failure || folder.kind == ReportReadKind::not_a_report);

  // report and no_report share the empty word, so the word alone cannot tell these two apart.
  const std::pair<ReportReadKind, std::string_view> words[] = {
      {ReportReadKind::read_failure, "invalid-report-read"},
      {ReportReadKind::too_large, "invalid-report-bytes"},
      {ReportReadKind::not_a_report, "invalid-report-json"},
      {ReportReadKind::details_too_long, "invalid-report-adapter-details"},
      {ReportReadKind::wrong_identity, "invalid-report-identity"},
      {ReportReadKind::contract_broken, "invalid-report-contract"},
      {ReportReadKind::report, ""},
      {ReportReadKind::no_report, ""},
  };
  for (const auto& [kind, word] : words) EXPECT_EQ(report_outcome_word(kind), word);
}

// Names decide what goes: a backend prefix with a hyphen, then an ending such as json, bak or tmp.
// The folder goes as well once nothing is left in it, and stays while other entries remain.
TEST(CalibrationReportFileTest, ClearingTakesOnlyWorkerReports) {
  TempDir dir;
  const auto folder = dir / "graphics-calibration";
  for (const char* name : {"dx12-adapters.json", "gl-x-aa1.json", "vulkan-a.bak", "dx11-fl10_0-b.tmp"}) {
    put(folder / name, "x");
  }
  clear_calibration_reports(dir.path());
  EXPECT_FALSE(platform::symlink_status(folder).has_value());

  // Only dx12-adapters.json fits the rule. notes.json and metal-a.json lack a known backend,
  // dx12.json lacks the hyphen, and gl-a.txt has another ending.
  for (const char* name : {"dx12-adapters.json", "notes.json", "dx12.json", "metal-a.json", "gl-a.txt"}) {
    put(folder / name, "x");
  }
  // A directory must survive even when its name fits the pattern.
  ASSERT_TRUE(platform::create_directories(folder / "gl-sub.json").has_value());
  clear_calibration_reports(dir.path());
  EXPECT_FALSE(platform::symlink_status(folder / "dx12-adapters.json").has_value());
  for (const char* name : {"notes.json", "dx12.json", "metal-a.json", "gl-a.txt", "gl-sub.json"}) {
    EXPECT_TRUE(platform::symlink_status(folder / name).has_value()) << name;
  }
  clear_calibration_reports(dir / "absent");
}

}  // namespace
}  // namespace norva::launcher
