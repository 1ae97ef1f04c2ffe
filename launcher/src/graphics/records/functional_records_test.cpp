/*
 * Runs the functional profile and binding functions on real files in temporary folders and checks
 * both what they return and what is then on disk. The cases start from one shared profile and one
 * confirmed marker that agree on backend and selector, and change a field or a file at a time to
 * see which change stops a write or a result. Within a case each step works on the files left by
 * the step before, so the steps cannot be reordered freely. The last two cases clear a calibration
 * and check which records and folders go and which stay.
 */
#include "launcher/src/graphics/records/functional_records.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/records/calibration_clearing.h"
#include "launcher/src/graphics/records/compatibility_marker.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/install/runtime_test_support.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::kSelector;

// The missing parent folders are made first, which the nested report file below relies on. A
// failed ASSERT here returns from this helper only, and the calling test goes on with its next
// line.
void put(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(platform::create_directories(path.parent_path()).has_value());
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
}
// Reads at most 1 MiB. Any failure gives none, so comparing a missing file with a text fails the
// expectation instead of crashing the test.
std::optional<std::string> text_of(const std::filesystem::path& path) {
  auto text = base::read_file_capped(path, 1 << 20);
  return text ? std::optional(*text) : std::nullopt;
}
// Looks at the name itself and does not follow a link, so a link whose target is gone still counts
// as present.
bool present(const std::filesystem::path& path) { return platform::symlink_status(path).has_value(); }

const GraphicsFunctionalProfile kProfile{1, "build-1", "native-d3d11", kSelector, "discrete"};

// A confirmed native-d3d11 selection whose audit and evidence back the functional profile.
GraphicsSetupMarker confirmed_marker() {
  // The bindings stay as the helper delivers them; the binding test expects the first of them to
  // be the one stored.
  auto m = test::valid_marker();
  // The backend stands in the selection, in the qualified profile and in the audit's candidate.
  // All three are switched together so that they keep naming the same one.
  m.selectedBackend = "native-d3d11";
  m.pendingApplicationProfile.reset();
  m.automaticAaRecoveryProfiles.clear();
  m.qualifiedProfiles[0].backend = "native-d3d11";
  auto& c = m.selectionAudit->candidates[0];
  c.backend = "native-d3d11";
  // The key is computed from backend and selector, so it has to be made again after the backend
  // changes; the old key would still belong to the previous backend.
  c.adapterKey = adapter_key("native-d3d11", kSelector);
  return m;
}

TEST(FunctionalRecordsTest, UsableProfiles) {
  // A build id of 97 characters and a selector of 161 are too long. The two texts also allow
  // different characters: "+" passes in the build id but not in the selector, where ":" passes.
  // The lambdas capture nothing, which lets them convert to the plain function pointer.
  struct Case {
    void (*change)(GraphicsFunctionalProfile&);
    bool usable;
  } cases[] = {
      {[](auto&) {}, true},
      {[](auto& p) { p.schemaVersion = 2; }, false},
      {[](auto& p) { p.confirmedByBuild.clear(); }, false},
      {[](auto& p) { p.confirmedByBuild = std::string(97, 'b'); }, false},
      {[](auto& p) { p.confirmedByBuild = "a b"; }, false},
      {[](auto& p) { p.confirmedByBuild = "a/b"; }, false},
      {[](auto& p) { p.confirmedByBuild = "1.0+a"; }, true},
      {[](auto& p) { p.adapterSelector = std::string(161, 's'); }, false},
      {[](auto& p) { p.adapterSelector = "a+b"; }, false},
      {[](auto& p) { p.adapterSelector = "a:b"; }, true},
      {[](auto& p) { p.adapterKind = "cpu"; }, false},
      {[](auto& p) { p.backend = "metal"; }, false},
  };
  for (const auto& c : cases) {
    // Each row changes a fresh copy, so a refusal comes from that row's change alone.
    auto p = kProfile;
    c.change(p);
    EXPECT_EQ(is_usable_functional_profile(p), c.usable) << json::to_json(p).value();
  }
  // A null selector is already refused by the strict parse and never reaches the usability check.
  EXPECT_FALSE(parse_record<GraphicsFunctionalProfile>(
      R"({"schemaVersion":1,"confirmedByBuild":"b","backend":"dx12","adapterSelector":null,"adapterKind":"other"})"));
  // The boot profile holds the backend as a constant and the functional profile as text, so
  // equality with the shared profile also checks that translation and the schema version 1 that is
  // filled in.
  GraphicsBootProfile boot;
  boot.adapterSelector = kSelector;
  boot.adapterKind = "discrete";
  boot.backend = kBackendNativeD3d11;
  EXPECT_EQ(functional_profile_for_selection("build-1", boot), kProfile);
  // Only this flag differs from the boot profile that was just accepted.
  boot.software = true;
  EXPECT_EQ(functional_profile_for_selection("build-1", boot), std::nullopt);
}

TEST(FunctionalRecordsTest, BindingIsWrittenOnlyWhenItChanges) {
  platform::test::TempDir dir;
  auto path = dir / std::string(kFunctionalBindingFile);
  auto marker = confirmed_marker();
  // Nothing is stored yet, so this call has to create the file. The build comes from the profile,
  // the binding itself from the marker.
  update_functional_binding(dir.path(), kProfile, marker);
  auto stored = read_functional_binding_file(path, kMaxFunctionalRecordBytes);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (FunctionalBinding{1, "build-1", marker.adapterBindings[0]}));
  // Unchanged: nothing written, the backup untouched.
  put(backup_sibling(path), "older");
  // A write with backup would put the new bytes over the backup too, so "older" surviving there
  // shows that no write took place.
  update_functional_binding(dir.path(), kProfile, marker);
  EXPECT_EQ(text_of(backup_sibling(path)), "older");
  // Another device key replaces it.
  marker.adapterBindings[0].deviceKey = std::string(64, 'c');
  update_functional_binding(dir.path(), kProfile, marker);
  EXPECT_EQ(read_functional_binding_file(path, kMaxFunctionalRecordBytes)->binding.deviceKey, std::string(64, 'c'));
  // Two bindings of one device: which adapter is meant is unclear, nothing written.
  marker.adapterBindings.push_back(marker.adapterBindings[0]);
  marker.adapterBindings[1].adapterSelector = "dxgi-luid-00000000000000ff";
  // The shared key is a new one, 'd', and not the stored 'c'. With 'c' the call might write
  // nothing merely because the binding is unchanged, and the test could not tell the two reasons
  // apart.
  marker.adapterBindings[0].deviceKey = std::string(64, 'd');
  marker.adapterBindings[1].deviceKey = std::string(64, 'd');
  update_functional_binding(dir.path(), kProfile, marker);
  EXPECT_EQ(read_functional_binding_file(path, kMaxFunctionalRecordBytes)->binding.deviceKey, std::string(64, 'c'));
  // An unconfirmed marker changes nothing either.
  marker = confirmed_marker();
  // The fresh marker brings back the first device key, so if it were accepted the stored 'c' key
  // would be replaced.
  marker.applicationConfirmed = false;
  update_functional_binding(dir.path(), kProfile, marker);
  EXPECT_EQ(read_functional_binding_file(path, kMaxFunctionalRecordBytes)->binding.deviceKey, std::string(64, 'c'));
}

TEST(FunctionalRecordsTest, ReconcilingTheProfile) {
  platform::test::TempDir dir;
  auto path = dir / std::string(kFunctionalProfileFile);
  // An empty folder is a success holding no profile, not an error, and must not create the file.
  EXPECT_EQ(reconcile_functional_profile(dir.path()).value(), std::nullopt);
  EXPECT_FALSE(present(path));
  // Unparsable main, usable backup: the backup's profile, written back to the main file.
  put(path, "{");
  put(backup_sibling(path), json::to_json(kProfile).value());
  EXPECT_EQ(reconcile_functional_profile(dir.path()).value(), kProfile);
  EXPECT_EQ(read_functional_profile_file(path), kProfile);
  // A main file that reads but is unusable hides the backup; schema 8 markers give nothing.
  auto cpu = kProfile;
  // This profile parses but is not usable. The fallback to the backup depends on parsing alone, so
  // the good profile in the backup is not used.
  cpu.adapterKind = "cpu";
  put(path, json::to_json(cpu).value());
  put(backup_sibling(path), json::to_json(kProfile).value());
  // The marker names "build-7" while the profile in the backup names "build-1", so the build in a
  // result tells which source it came from.
  auto compatibility = [&](uint32_t schema, bool software) {
    GraphicsCompatibilityMarker m{schema, "build-7", "native-d3d11", {}, software, 1, kSelector, "discrete"};
    if (software) m.backend = "dx12";
    put(dir / std::string(kCompatibilityMarkerFile), json::to_json(m).value());
  };
  EXPECT_EQ(reconcile_functional_profile(dir.path()).value(), std::nullopt);
  compatibility(8, false);
  EXPECT_EQ(reconcile_functional_profile(dir.path()).value(), std::nullopt);
  compatibility(7, true);
  EXPECT_EQ(reconcile_functional_profile(dir.path()).value(), std::nullopt);
  EXPECT_EQ(read_functional_profile_file(path), cpu);  // nothing written without a candidate
  // Schema 7 without software rendering is the one combination of the three that gives a
  // candidate; it then replaces the unusable profile on disk.
  compatibility(7, false);
  auto derived = kProfile;
  derived.confirmedByBuild = "build-7";
  EXPECT_EQ(reconcile_functional_profile(dir.path()).value(), derived);
  EXPECT_EQ(read_functional_profile_file(path), derived);
}

TEST(FunctionalRecordsTest, ClearingTheCalibrationKeepsWhatOutlivesIt) {
  platform::test::TempDir dir;
  auto at = [&](std::string_view name) { return dir / std::string(name); };
  // Every name gets a backup as well, because clearing has to remove both: a backup left behind
  // could be read in place of the missing file.
  for (auto name : {kAutomaticSelectionFile, kCalibrationJournalFile, kRendererSummaryFile, kCalibrationHistoryFile,
                    kSelectionAuditFile}) {
    put(at(name), "{}");
    put(backup_sibling(at(name)), "{}");
  }
  auto marker = confirmed_marker();
  // Manual mode with the native-d3d11 backend is what turns up below as engine number 2 in the
  // renderer preference.
  marker.selectionMode = "manual";
  ASSERT_TRUE(write_setup_marker(at(kSetupMarkerFile), marker).has_value());
  ASSERT_TRUE(write_compatibility_marker(dir.path(), "build-7",
                                         GraphicsBootProfile{.adapterSelector = kSelector,
                                                             .adapterKind = "discrete",
                                                             .disabledFeatures = {},
                                                             .aaSamples = 1,
                                                             .software = false,
                                                             .backend = kBackendNativeD3d11})
                  .has_value());
  ASSERT_TRUE(clear_graphics_calibration(dir.path()).has_value());
  for (auto name : {kAutomaticSelectionFile, kCalibrationJournalFile, kRendererSummaryFile, kSetupMarkerFile,
                    kCompatibilityMarkerFile}) {
    EXPECT_FALSE(present(at(name))) << name;
    EXPECT_FALSE(present(backup_sibling(at(name)))) << name;
  }
  // These two were created in the same loop as the removed files, so their survival is a choice by
  // name.
  EXPECT_TRUE(present(at(kCalibrationHistoryFile)));
  EXPECT_TRUE(present(at(kSelectionAuditFile)));
  // The manual engine of the marker was carried into the preference before the marker went.
  EXPECT_EQ(read_renderer_preference(dir.path())->engineNumber, 2);
  // A plain folder goes with its content; a plain file by that name stays.
  put(at(kCalibrationReportsFolder) / "a" / "b.json", "{}");
  // Most records are already gone by this second call, so it also shows that missing files do not
  // make clearing fail.
  ASSERT_TRUE(clear_graphics_calibration(dir.path()).has_value());
  EXPECT_FALSE(present(at(kCalibrationReportsFolder)));
  put(at(kCalibrationReportsFolder), "x");
  ASSERT_TRUE(clear_graphics_calibration(dir.path()).has_value());
  EXPECT_TRUE(present(at(kCalibrationReportsFolder)));
}

// A symbolic link (or a junction) by the reports folder's name goes as a link; its target's files stay.
TEST(FunctionalRecordsTest, ClearingRemovesALinkedReportsFolderAsALink) {
  platform::test::TempDir dir;
  put(dir.path() / "elsewhere" / "report.json", "{}");
  // Making links can need rights the test process lacks, so the case is skipped there instead of
  // failing.
  if (!test::make_folder_link(dir.path() / "elsewhere", dir.path() / std::string(kCalibrationReportsFolder))) {
    GTEST_SKIP() << "this system makes no folder links";
  }
  ASSERT_TRUE(clear_graphics_calibration(dir.path()).has_value());
  EXPECT_FALSE(present(dir.path() / std::string(kCalibrationReportsFolder)));
  // Had the removal gone through the link, this report would have been deleted with the folder's
  // content.
  EXPECT_TRUE(present(dir.path() / "elsewhere" / "report.json"));
}

}  // namespace
}  // namespace norva::launcher
