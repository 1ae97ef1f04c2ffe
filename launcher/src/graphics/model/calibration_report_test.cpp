/*
 * Checks the report reader against fixture files and against small reports built in place. The
 * manifest names the fixtures and says what each must do: match its partner, differ from it, be
 * read, or fail with a given message. The other tests start from one minimal report and change a
 * single part of it, so a refusal can be traced to that part.
 */
#include "launcher/src/graphics/model/calibration_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

// Binary mode hands the parser the file's bytes with no line-end conversion. A file that cannot be
// opened marks the test as failed, yet the function goes on and returns empty text.
std::string fixture_text(const std::string& name) {
  std::ifstream in(platform::path_from_utf8(NORVA_GRAPHICS_FIXTURES_DIR) / platform::path_from_utf8(name),
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits each manifest line at its tabs: first the kind, then the case name, then one or two file
// names or a file name and an error text.
std::vector<std::vector<std::string>> manifest() {
  std::vector<std::vector<std::string>> cases;
  std::istringstream lines(fixture_text("manifest.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    // getline gives no field after a final tab, so the empty last one is added by hand. A line of
    // three fields and a closing tab thus still counts as four.
    if (line.ends_with('\t')) fields.emplace_back();
    cases.push_back(fields);
  }
  return cases;
}

// The generator's own transcription of the field tables writes each report in
// both forms; the reader must give one record for both, and must tell apart
// the arrays in which two fields of one type trade places.
TEST(CalibrationReportReader, FixtureTable) {
  auto cases = manifest();
  // Without a lower bound, an empty manifest would run no case and the test would pass.
  ASSERT_GE(cases.size(), 30u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c[1]);
    const std::string& kind = c[0];
    if (kind == "pair" || kind == "differ") {
      ASSERT_EQ(c.size(), 4u);
      auto a = parse_calibration_report(fixture_text(c[2]));
      auto b = parse_calibration_report(fixture_text(c[3]));
      ASSERT_TRUE(a) << a.error().to_string();
      ASSERT_TRUE(b) << b.error().to_string();
      // Scenes in the fixture make the comparison below reach the scene records too, not just the
      // fields of the report.
      EXPECT_EQ(a->scenes.size(), 3u);
      if (kind == "pair") {
        EXPECT_TRUE(*a == *b);
      } else {
        EXPECT_FALSE(*a == *b);
      }
    } else if (kind == "ok") {
      auto r = parse_calibration_report(fixture_text(c[2]));
      ASSERT_TRUE(r) << r.error().to_string();
      // The largest uint32 value, 2^32 - 1, must arrive whole; a reader going through a signed
      // 32-bit number would lose it.
      if (c[1] == "u32-4294967295") {
        EXPECT_EQ(r->sampleCount, 4294967295u);
      }
    } else {
      // An unknown kind stops the test here instead of being passed over.
      ASSERT_EQ(kind, "fail");
      ASSERT_EQ(c.size(), 4u);
      auto r = parse_calibration_report(fixture_text(c[2]));
      ASSERT_FALSE(r);
      // The manifest holds only a part of the expected message, so the rest of the wording may
      // change freely.
      EXPECT_NE(r.error().to_string().find(c[3]), std::string::npos) << r.error().to_string();
    }
  }
}

// A minimal report: the 55 required keys, nested records empty.
std::string minimal_report(const std::string& extra = "", const std::string& caps = "{}",
                           const std::string& env = "{}") {
  // `extra` is placed straight after the environment value, so it must begin with its own comma,
  // as in `,"gpuP95Ms":null`. `success` and the 16 optional fields are left out on purpose.
  return R"({"schemaVersion":2,"calibrationVersion":11,"backend":"dx12","sampleCount":1,"hardwareAdapter":true,)"
         R"("adapterLabel":"a","adapterDetails":"d","adapterSelector":"s","adapterKind":"discrete",)"
         R"("presentedFrames":1,"elapsedMs":1,"averageFrameMs":1,"p95FrameMs":1,"p99FrameMs":1,)"
         R"("averagePresentIntervalMs":1,"p95PresentIntervalMs":1,"p99PresentIntervalMs":1,)"
         R"("presentIntervalStddevMs":1,"hitchFrames":0,"workloadSuiteVersion":3,"measurementCapabilities":)" +
         caps +
         R"(,)"
         R"("confidence":1,"cleanBlocks":0,"contaminatedBlocks":0,"retriedBlocks":0,"maxFrameMs":1,)"
         R"("skippedFrames":0,"suboptimalFrames":0,"deadlineMisses":0,"cpuActiveAverageMs":0,"cpuActiveP95Ms":0,)"
         R"("cpuActiveP99Ms":0,"cpuActiveMaxMs":0,"uploadCpuAverageMs":0,"textPrepareAverageMs":0,)"
         R"("encodeSubmitAverageMs":0,"acquireAverageMs":0,"presentCpuAverageMs":0,"rendererTotalAverageMs":0,)"
         R"("gpuSamples":0,"processWorkingSetObservedMaxBytes":0,"processPrivateObservedMaxBytes":0,)"
         R"("targetWidth":1,"targetHeight":1,"scaleFactor":1,"refreshMilliHz":60000,"coldStartMs":0,)"
         R"("firstFrameMs":0,"renderPathIntegrityPassed":true,"resizeTransitions":1,"transitionFailures":0,)"
         R"("resizeTransitionMaxMs":0,"sceneTransitionMaxMs":0,"environment":)" +
         env + extra + R"(,"scenes":[]})";
}

TEST(CalibrationReportReader, DefaultsAndAbsence) {
  auto r = parse_calibration_report(minimal_report());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->success);
  EXPECT_FALSE(r->gpuAverageMs || r->unsupportedFeatures || r->failureDetail || r->maxFramesInFlight);
  EXPECT_TRUE(r->environment == GraphicsCalibrationEnvironment{});
  EXPECT_TRUE(r->measurementCapabilities == GraphicsCalibrationCapabilities{});

  // A present 0 is not absent; an integer reads as a real.
  auto zero = parse_calibration_report(minimal_report(R"(,"unsupportedFeatures":0,"gpuP95Ms":null)"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->unsupportedFeatures, 0u);
  EXPECT_FALSE(zero->gpuP95Ms);
  EXPECT_EQ(r->confidence, 1.0);

  // Short environment and capability arrays leave the rest at their defaults.
  auto short_arrays = parse_calibration_report(minimal_report("", "[true,false]", "[3,1]"));
  // Two given elements fill the first two fields in table order: `[3,1]` leaves the other ten
  // environment fields at their defaults.
  ASSERT_TRUE(short_arrays) << short_arrays.error().to_string();
  EXPECT_TRUE(short_arrays->measurementCapabilities.gpuTimestamps);
  EXPECT_FALSE(short_arrays->measurementCapabilities.processMemory);
  EXPECT_EQ(short_arrays->environment.samples, 3u);
  EXPECT_EQ(short_arrays->environment.contaminatedSamples, 1u);
  EXPECT_EQ(short_arrays->environment.minAvailableMemoryBytes, 0u);
}

TEST(CalibrationReportReader, RefusedShapes) {
  for (const char* text : {"null", "1", "\"report\"", "{}", "[]", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_calibration_report(std::string(text)));
  }
  auto empty = parse_calibration_report(std::string("{}"));
  // `schemaVersion` stands first in the field table, and the error for an empty object must name
  // it.
  EXPECT_NE(empty.error().to_string().find("missing field `schemaVersion`"), std::string::npos);
  // An optional field may be missing or null, but a value of the wrong type is still an error.
  EXPECT_FALSE(parse_calibration_report(minimal_report(R"(,"unsupportedFeatures":[])")));
  // In turn: a number, a string and null for a boolean, a key in the wrong letter case, and 13
  // elements for a record of 12 fields. Every environment key may be missing, so `Samples` must be
  // refused as unknown.
  for (const char* env :
       {R"({"onBatteryObserved":1})", R"({"onBatteryObserved":"true"})", R"({"onBatteryObserved":null})",
        R"({"Samples":1})", "[0,0,0,0,false,false,false,false,0,0,0,0,0]"})
    EXPECT_FALSE(parse_calibration_report(minimal_report("", "{}", env))) << env;
  // Eleven elements for the ten capability fields.
  EXPECT_FALSE(parse_calibration_report(
      minimal_report("", "[false,false,false,false,false,false,false,false,false,false,false]")));
  // Only blanks may follow the report, so a stray letter is refused while spaces and line ends
  // pass.
  EXPECT_FALSE(parse_calibration_report(minimal_report() + " x"));
  EXPECT_TRUE(parse_calibration_report(minimal_report() + " \r\n\t"));
}

}  // namespace
}  // namespace norva::launcher
