/*
 * Checks the scale conversion and context key against fixed values, then the update of audit
 * entries and the written audit file. The entry helper builds candidates whose adapter key comes
 * from the same function the update uses, so lookups match by construction.
 */
#include "launcher/src/graphics/records/selection_audit_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

// The rows cover rounding, both zeros, and the inputs that saturate. 1e16 gives 10^19, which still
// fits below 2^64 (about 1.84 * 10^19), while 1.8446744073709552e16 reaches the limit and gives
// kMax.
TEST(SelectionAuditRecordsTest, ContextScaleRoundsHalfAwayAndSaturates) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    double scale;
    uint64_t value;
  } cases[] = {{1.0, 1000},
               {1.0004, 1000},
               {1.25, 1250},
               {0.0025, 3},
               {-0.0, 0},
               {0.0, 0},
               {-0.001, kMax},
               {std::numeric_limits<double>::quiet_NaN(), kMax},
               {std::numeric_limits<double>::infinity(), kMax},
               {1.8446744073709552e16, kMax},
               {1e16, 10'000'000'000'000'000'000ull}};
  for (const auto& c : cases) EXPECT_EQ(context_scale_value(c.scale), c.value) << c.scale;
}

TEST(SelectionAuditRecordsTest, ContextKeyOfAReport) {
  GraphicsCalibrationReport report;
  report.workloadSuiteVersion = 3;
  report.targetWidth = 1920;
  report.targetHeight = 1080;
  report.scaleFactor = 1.25;
  report.refreshMilliHz = 60000;
  // The scale of 1.25 enters the text as 1250. A fixed digest guards the exact text layout as well
  // as the hash.
  EXPECT_EQ(context_key(report), "df679ced1ce2158a");  // FNV-1a 64 of "(3, 1920, 1080, 1250, 60000)"
}

// Starts with "not-run" and no codes, so that a later change to either shows which entry was
// touched.
GraphicsCandidateAudit entry(std::string backend, std::string selector, std::string kind) {
  return {.backend = backend,
          .adapterKey = adapter_key(backend, selector),
          .adapterKind = kind,
          .contextKey = std::string(kNoContextKey),
          .evidence = "eligible",
          .decision = "selected",
          .application = "not-run",
          .codes = {}};
}

TEST(SelectionAuditRecordsTest, RecordCandidateApplicationChangesOnlyTheFirstMatch) {
  GraphicsSetupMarker marker;
  GraphicsBootProfile profile;
  // The backend is left at its default, which has to be dx12 for the second entry to match.
  profile.adapterSelector = "luid:1";
  record_candidate_application(marker, profile, "pending");  // no audit: nothing
  // The first entry differs in backend and the third only in kind. The second is therefore the
  // first match, and the third shows that the search stops there.
  marker.selectionAudit = GraphicsSelectionAudit{
      .schemaVersion = 1,
      .buildId = "b",
      .baselineStatus = "none",
      .referenceBuild = std::nullopt,
      .candidates = {entry("vulkan", "luid:1", "discrete"), entry("dx12", "luid:1", "integrated"),
                     entry("dx12", "luid:1", "discrete")}};
  // The unknown code is dropped, yet the application word is still set.
  record_candidate_application(marker, profile, "failed", "not-a-code");
  auto& c = marker.selectionAudit->candidates;
  EXPECT_EQ(c[0].application, "not-run");
  EXPECT_EQ(c[1].application, "failed");
  EXPECT_TRUE(c[1].codes.empty());
  EXPECT_EQ(c[2].application, "not-run");
  // Without a selector no adapter key can be formed, so "confirmed" must not replace "failed".
  profile.adapterSelector.reset();
  record_candidate_application(marker, profile, "confirmed");
  EXPECT_EQ(c[1].application, "failed");
}

TEST(SelectionAuditRecordsTest, WriteSelectionAuditKeepsReferenceBuildAsNull) {
  platform::test::TempDir dir;
  GraphicsSelectionAudit audit{.schemaVersion = 1,
                               .buildId = "b",
                               .baselineStatus = "none",
                               .referenceBuild = std::nullopt,
                               .candidates = {entry("dx12", "luid:1", "discrete")}};
  auto path = dir / std::string(kSelectionAuditFile);
  ASSERT_TRUE(write_selection_audit(path, audit).has_value());
  auto text = base::read_file_capped(path, 1 << 16).value();
  // Pins the order of the leading fields and the explicit null for the reference build.
  EXPECT_TRUE(text.starts_with(R"({"schemaVersion":1,"buildId":"b","baselineStatus":"none","referenceBuild":null,)"))
      << text;
  EXPECT_EQ(read_record_file(path, 1 << 16, parse_record<GraphicsSelectionAudit>), audit);
  // The very first write already leaves a backup with the same bytes as the main file.
  EXPECT_EQ(base::read_file_capped(backup_sibling(path), 1 << 16).value(), text);
}

}  // namespace
}  // namespace norva::launcher
