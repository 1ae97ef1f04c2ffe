/*
 * Pins the exact text of the summary line, the limits between the confidence words and the point
 * where a long audit is cut. The lines come from a marker that line_for writes to a temporary
 * folder and format_calibration_summary reads back, so a field has to survive storage to show up.
 * Each test takes selection_marker() and changes just the fields it is about.
 */
#include "launcher/src/graphics/calibration/calibration_summary_line.h"

#include <gtest/gtest.h>

#include <limits>

#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::hardware;
using test::selection_marker;

// Shared by both whole-line expectations: this part comes from the data folder and the marker, so
// it stays the same when the profile changes to software.
constexpr std::string_view kAutomatic =
    " automatic=dx12 automaticKind=discrete automaticOrigin=confirmed-automatic auditScope=calibration";

// The folder object has to live until the line is formatted, since the marker is read from disk.
std::string line_for(const GraphicsSetupMarker& marker, const GraphicsBootProfile& profile) {
  platform::test::TempDir dir;
  test::store_marker(dir.path(), marker);
  return format_calibration_summary(dir.path(), profile);
}

TEST(CalibrationSummaryLine, WholeLines) {
  platform::test::TempDir empty;
  EXPECT_EQ(format_calibration_summary(empty.path(), hardware(kBackendDx12, "gpu-a")), "unavailable");

  auto marker = selection_marker();
  marker.diagnosticCodes = {"NRV-GFX-201", "NRV-GFX-206"};
  // The same codes in both places show the two spellings, full in codes=[...] and shortened to
  // 201,206 in the audit entry.
  marker.selectionAudit->candidates[0].codes = {"NRV-GFX-201", "NRV-GFX-206"};
  EXPECT_EQ(line_for(marker, hardware(kBackendDx12, "gpu-a", 2)),
            "version=11 selected=dx12 kind=discrete software=false selectedAA=2x confidence=high state=measured "
            "codes=[NRV-GFX-201,NRV-GFX-206]" +
                std::string(kAutomatic) +
                " auditBuild=build-7 baseline=none referenceBuild=none candidates=["
                "dx12:e799bcad:discrete:11111111:eligible:selected:not-run:201,206;"
                "dx12:e799bfad:discrete:11111111:eligible:not-selected:not-run:;"
                "vulkan:8b758b04:discrete:11111111:eligible:not-selected:not-run:;] auditOmitted=0");

  // Without an audit (the marker's reader lets no invalid one through) the line ends after the automatic part.
  marker = selection_marker();
  marker.selectionAudit.reset();
  // Has no adapter kind, so the line falls back to "software"; dx12 and 1x are the profile's
  // defaults.
  GraphicsBootProfile software;
  software.software = true;
  EXPECT_EQ(line_for(marker, software),
            "version=11 selected=dx12 kind=software software=true selectedAA=1x confidence=high state=measured "
            "codes=[none]" +
                std::string(kAutomatic));
}

TEST(CalibrationSummaryLine, ConfidenceWords) {
  struct Case {
    double confidence;
    std::string_view word;
  } cases[] = {{0.82, "high"}, {0.8199, "medium"}, {0.68, "medium"}, {0.5, "low"},
               {std::numeric_limits<double>::quiet_NaN(), "low"}};
  for (const auto& c : cases) EXPECT_EQ(confidence_word(c.confidence), c.word) << c.confidence;

  // Sends 0.8199 through a stored marker as well, to show that the word is taken from the marker's
  // confidence.
  auto marker = selection_marker();
  marker.selectionConfidence = 0.8199;
  auto line = line_for(marker, hardware(kBackendDx12, "gpu-a"));
  EXPECT_NE(line.find(" confidence=medium state=measured codes=[none]"), std::string::npos) << line;
}

TEST(CalibrationSummaryLine, AuditBound) {
  auto marker = selection_marker();
  auto& candidates = marker.selectionAudit->candidates;
  // Each copy prints as 74 characters, so forty need 2960 and are sure to pass the bound of 1940.
  for (int k = 0; k < 40; ++k) {
    auto c = candidates[1];
    c.codes = {"NRV-GFX-101", "NRV-GFX-102", "NRV-GFX-103"};
    candidates.push_back(c);
  }
  auto line = line_for(marker, hardware(kBackendDx12, "gpu-a"));
  // The position of the closing bracket is the length the line had when the list stopped, which is
  // the length the bound limits.
  auto closing = line.rfind("] auditOmitted=");
  ASSERT_NE(closing, std::string::npos);
  EXPECT_LE(closing, kSummaryLineAuditBound);
  // One more entry of this size must not fit; together with the check above, this catches a list
  // that stops too early as well as one that runs over.
  const size_t entry = std::string("dx12:e799bfad:discrete:11111111:eligible:not-selected:not-run:101,102,103;").size();
  EXPECT_GT(closing + entry, kSummaryLineAuditBound);
  size_t shown = 0;
  // Every entry ends in exactly one semicolon, so counting them after the opening bracket counts
  // the entries shown.
  for (size_t at = line.find("candidates=["); (at = line.find(';', at + 1)) != std::string::npos;) ++shown;
  EXPECT_EQ(line.substr(closing), "] auditOmitted=" + std::to_string(candidates.size() - shown));
  EXPECT_GT(candidates.size(), shown);
}

}  // namespace
}  // namespace norva::launcher
