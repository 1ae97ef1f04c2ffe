// Every graphics record the launcher writes, written from a representative value and from the
// edge values that matter (no selector, software, empty lists, the ends of a range), and read
// back through the reader the launcher itself uses for it. Whatever a writer puts down, its own
// reader must take back unchanged: a record the launcher writes and then refuses is lost.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/model/setup_marker_file.h"
#include "launcher/src/graphics/records/calibration_history.h"
#include "launcher/src/graphics/records/calibration_journal.h"
#include "launcher/src/graphics/records/client_requests.h"
#include "launcher/src/graphics/records/compatibility_marker.h"
#include "launcher/src/graphics/records/deferred_resume.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/renderer_summary.h"
#include "launcher/src/graphics/records/saved_choice.h"
#include "launcher/src/graphics/records/selection_audit_records.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using platform::test::TempDir;
using test::kSelector;

// Goes into the records at the write and is passed again to the readers that ask for a build id,
// so both sides must use this one value.
constexpr std::string_view kBuild = "build-1";
const std::string kContextKey = "0123456789abcdef";

// One case: a label for the failure trace and a closure holding its own copy of the value under
// test.
struct Row {
  std::string name;
  std::function<void(const fs::path& folder)> round_trip;  // writes into the folder, reads back, expects
};

// Gives each row an empty folder, so a file left by one row cannot be what the next one reads. A
// failed ASSERT inside a closure leaves that closure alone, so the later rows still run, and the
// trace tells which row failed.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    row.round_trip(dir.path());
  }
}

// --- setup marker: its text reader, the load gate and the value form ---

GraphicsSetupMarker without_adapter(GraphicsSetupMarker m) {
  // The selection and the entries that hang on it go together. Removing the selector alone would
  // leave bindings and an audit for an adapter the marker no longer selects. The parameter is a
  // copy, so the caller's marker keeps its adapter.
  m.selectedAdapterSelector.reset();
  m.selectedAdapterKind.reset();
  m.adapterBindings.clear();
  m.qualifiedProfiles.clear();
  m.automaticAaRecoveryProfiles.clear();
  m.pendingApplicationProfile.reset();
  m.selectionAudit.reset();
  return m;
}

// A software choice has no adapter to name, so it starts from the stripped marker. State,
// confidence and diagnostic code are set along with the flag, so that the fields tell one
// consistent story of a fallback.
GraphicsSetupMarker software_marker() {
  auto m = without_adapter(test::valid_marker());
  m.softwareRenderer = true;
  m.selectionState = "software-fallback";
  m.selectionConfidence = 0.0;
  m.diagnosticCodes = {"NRV-GFX-004"};
  return m;
}

// Takes and returns the marker by value, so a variant can be built inside the initializer of the
// table below.
GraphicsSetupMarker stated(GraphicsSetupMarker m, std::string state) {
  m.selectionState = std::move(state);
  return m;
}

// Only the seven required keys and an adapter: every list empty, no key, no audit.
GraphicsSetupMarker bare_marker() {
  GraphicsSetupMarker m;
  m.schemaVersion = 2;
  m.calibrationVersion = 11;
  m.selectedBuildId = std::string(kBuild);
  m.selectedBackend = "dx12";
  m.selectedAdapterSelector = kSelector;
  m.selectedAdapterKind = "integrated";
  m.selectedAaSamples = 4;
  return m;
}

GraphicsSetupMarker confidence(GraphicsSetupMarker m, double value) {
  m.selectionConfidence = value;
  return m;
}

std::vector<Row> setup_marker_rows() {
  // The last rows aim at how numbers become text. 0 and 1 are the ends of the confidence range,
  // 1e-7 is commonly printed with an exponent, and 0.1 + 0.2 is 0.30000000000000004, which needs
  // all seventeen digits to come back as the same double.
  const std::pair<const char*, GraphicsSetupMarker> markers[] = {
      {"representative", test::valid_marker()},
      {"software, no adapter, empty lists", software_marker()},
      {"deferred without adapter", stated(without_adapter(test::valid_marker()), "deferred")},
      {"inconclusive without adapter", stated(without_adapter(test::valid_marker()), "inconclusive")},
      {"required keys only", bare_marker()},
      {"confidence 0", confidence(bare_marker(), 0.0)},
      {"confidence 1", confidence(bare_marker(), 1.0)},
      {"confidence written in exponent form", confidence(bare_marker(), 1e-7)},
      {"confidence with seventeen digits", confidence(bare_marker(), 0.1 + 0.2)},
  };
  std::vector<Row> rows;
  for (const auto& [name, marker] : markers) {
    // The marker is captured by copy because the table is local to this function and gone by the
    // time run_rows calls the closure. The same holds for the other tables in this file.
    rows.push_back({std::string("setup marker: ") + name, [marker](const fs::path& folder) {
                      ASSERT_TRUE(write_setup_marker(folder / kSetupMarkerFile, marker).has_value());
                      EXPECT_EQ(read_setup_marker_file(folder / kSetupMarkerFile), marker);
                      // The loader gets the folder, not the path, and must accept the marker as
                      // well: one that parses but is turned away here would be lost at the next
                      // start.
                      EXPECT_EQ(load_setup_marker(folder), marker);
                      // This route uses no file, so a fault in the field mapping can be told from
                      // a fault in the text or the disk write.
                      auto value = setup_marker_to_value(marker);
                      ASSERT_TRUE(value.has_value());
                      auto back = setup_marker_from_value(std::move(*value));
                      ASSERT_TRUE(back.has_value()) << back.error().to_string();
                      EXPECT_EQ(*back, marker);
                    }});
  }
  return rows;
}

// --- compatibility marker: the profile of the last confirmed boot ---

GraphicsBootProfile boot_profile(GraphicsBackend backend, std::optional<std::string> selector,
                                 std::optional<std::string> kind, uint32_t samples,
                                 std::set<GraphicsFeature> disabled = {}, bool software = false) {
  // Assigned by name because the parameter order differs from the member order: the struct begins
  // with the selector and ends with the backend, so a positional initializer would not line up.
  GraphicsBootProfile p;
  p.backend = backend;
  p.adapterSelector = std::move(selector);
  p.adapterKind = std::move(kind);
  p.aaSamples = samples;
  p.disabledFeatures = std::move(disabled);
  p.software = software;
  return p;
}

std::vector<Row> compatibility_marker_rows() {
  // The software rows disable all four of these features, name no adapter and stay at one sample.
  const std::set<GraphicsFeature> all = {GraphicsFeature::multisampling, GraphicsFeature::gpu_timer,
                                         GraphicsFeature::max_fps, GraphicsFeature::fullscreen};
  // A "cpu" adapter and the software renderer are separate cases: the cpu row names an adapter and
  // leaves the software flag false. Disabled features are held in a set, so the order in which a
  // row lists them has no effect on the comparison.
  const std::pair<const char*, GraphicsBootProfile> profiles[] = {
      {"hardware", boot_profile(kBackendDx12, kSelector, "discrete", 4)},
      {"hardware with disabled features", boot_profile(kBackendVulkan, "vk-gpu-b", "integrated", 1,
                                                       {GraphicsFeature::fullscreen, GraphicsFeature::multisampling})},
      {"cpu adapter", boot_profile(kBackendGl, "gl-cpu", "cpu", 2)},
      // A package without the calibration contract boots without naming an adapter.
      {"hardware without adapter", boot_profile(kBackendDx11, std::nullopt, std::nullopt, 1)},
      {"software", boot_profile(kBackendDx12, std::nullopt, std::nullopt, 1, all, true)},
      {"software on native-direct2d", boot_profile(kBackendNativeDirect2d, std::nullopt, std::nullopt, 1, all, true)},
  };
  std::vector<Row> rows;
  for (const auto& [name, profile] : profiles) {
    rows.push_back({std::string("compatibility marker: ") + name, [profile](const fs::path& folder) {
                      // The profile carries no build id of its own, so it is supplied at the write
                      // and asked for again at the read.
                      ASSERT_TRUE(write_compatibility_marker(folder, kBuild, profile).has_value());
                      EXPECT_EQ(read_boot_compatibility_marker(folder, kBuild), profile);
                    }});
  }
  return rows;
}

// --- calibration journal ---

GraphicsCalibrationAttemptRecord attempt(std::string backend, std::string selector, uint32_t samples,
                                         std::string outcome) {
  // Filled by position, with the adapter kind fixed to "discrete" and the last optional left
  // empty, so the journal rows vary the route, the sample count and the outcome.
  return {std::move(backend), std::move(selector), "discrete", samples, std::move(outcome), std::nullopt};
}

std::vector<Row> journal_rows() {
  auto full = new_calibration_journal(kBuild, 1'700'000'000'000);
  full.pendingBackend = "vulkan";
  full.pendingAdapterSelector = "vk-gpu-b";
  full.pendingAdapterKind = "integrated";
  full.pendingAaSampleCount = 4;
  // One discovery has no detail text and the other has one, so both forms of the optional are
  // written. In "exit--1" the second dash is the minus sign of the code, and it has to survive the
  // reader's check of the outcome text.
  full.discoveries = {{"dx12", "available", std::nullopt, 2, 1}, {"vulkan", "exit--1", "worker ended", 16, 16}};
  // The same route at the same sample count appears twice with different outcomes. A reader that
  // merged attempts by route, or changed their order, would fail the comparison.
  full.attempts = {attempt("dx12", kSelector, 1, "confirmed"), attempt("dx12", kSelector, 1, "exit--1073741819")};
  full.aaAttempts = {attempt("dx12", kSelector, 2, "invalid-report-adapter-details")};
  // The pending sample count is left as a new journal has it, which is the form of a pending run
  // at 1x; the representative journal above sets it to 4. The reader must accept a pending route
  // without that count.
  auto pending_1x = new_calibration_journal(kBuild, 1);
  pending_1x.pendingBackend = "dx12";
  pending_1x.pendingAdapterSelector = kSelector;
  pending_1x.pendingAdapterKind = "discrete";
  const std::pair<const char*, GraphicsCalibrationJournal> journals[] = {
      {"representative", full},
      {"new, every list empty", new_calibration_journal(kBuild, 0)},
      {"pending run at 1x", pending_1x},
  };
  std::vector<Row> rows;
  for (const auto& [name, journal] : journals) {
    rows.push_back({std::string("calibration journal: ") + name, [journal](const fs::path& folder) {
                      const auto path = folder / kCalibrationJournalFile;
                      ASSERT_TRUE(write_calibration_journal(path, journal).has_value());
                      // Compares the journal as a whole, including the order of its three lists.
                      EXPECT_EQ(read_calibration_journal_file(path), journal);
                    }});
  }
  return rows;
}

// --- calibration history ---

GraphicsCalibrationHistoryEntry history_entry() {
  return {"dx12", kSelector, "discrete", kContextKey, 2, 0.82, std::string(kBuild), 1, 1'700'000'000'000};
}

std::vector<Row> history_rows() {
  auto entry = default_calibration_history();
  entry.runSequence = 7;
  entry.lastConfidentProfile = history_entry();
  // The copy is made after the confident profile is set, because the lines below write through
  // that optional and need it to hold a value.
  auto saturated = entry;
  // The largest uint64_t is 18446744073709551615. A reader that passed it through a double would
  // get 18446744073709551616, so this row fails unless the counter stays an integer all the way.
  saturated.runSequence = std::numeric_limits<uint64_t>::max();
  saturated.lastConfidentProfile->observations = std::numeric_limits<uint32_t>::max();
  saturated.lastConfidentProfile->confidence = 1.0;
  // The default history has no confident profile, so its row checks that the absence itself is
  // written and read back as absence.
  const std::pair<const char*, GraphicsCalibrationHistory> histories[] = {
      {"representative", entry},
      {"no confident profile", default_calibration_history()},
      {"counters at their ends", saturated},
  };
  std::vector<Row> rows;
  for (const auto& [name, history] : histories) {
    rows.push_back({std::string("calibration history: ") + name, [history](const fs::path& folder) {
                      ASSERT_TRUE(write_calibration_history(folder / kCalibrationHistoryFile, history).has_value());
                      EXPECT_EQ(read_calibration_history(folder), history);
                    }});
  }
  return rows;
}

// --- renderer preference, functional profile and binding ---

std::vector<Row> preference_and_functional_rows() {
  std::vector<Row> rows;
  // An empty optional is the preference for automatic selection, and has to stay distinct from an
  // engine number after the round trip. 10 adds a number with two digits.
  for (std::optional<uint8_t> engine :
       {std::optional<uint8_t>(), std::optional<uint8_t>(1), std::optional<uint8_t>(10)}) {
    const GraphicsRendererPreference preference{1, engine};
    // std::to_string widens the uint8_t to an int, so engine 10 is labelled "10" and not with the
    // character of that code.
    rows.push_back({"renderer preference: engine " + (engine ? std::to_string(*engine) : std::string("none")),
                    [preference](const fs::path& folder) {
                      ASSERT_TRUE(write_renderer_preference(folder / kRendererPreferenceFile, preference).has_value());
                      EXPECT_EQ(read_renderer_preference(folder), preference);
                    }});
  }
  const GraphicsFunctionalProfile profile{1, std::string(kBuild), "native-d3d11", kSelector, "discrete"};
  rows.push_back({"functional profile", [profile](const fs::path& folder) {
                    ASSERT_TRUE(write_functional_profile(folder / kFunctionalProfileFile, profile).has_value());
                    auto back = read_functional_profile_file(folder / kFunctionalProfileFile);
                    EXPECT_EQ(back, profile);
                    // Equality alone would not show that the launcher can use the record, so its
                    // usability rule is asked as well. The test in front keeps a failed read from
                    // being dereferenced.
                    EXPECT_TRUE(back && is_usable_functional_profile(*back));
                  }});
  // Borrows the first binding of the valid marker, so that fixture must keep at least one.
  const FunctionalBinding binding{1, std::string(kBuild), test::valid_marker().adapterBindings[0]};
  rows.push_back({"functional binding", [binding](const fs::path& folder) {
                    ASSERT_TRUE(write_functional_binding(folder / kFunctionalBindingFile, binding).has_value());
                    auto back =
                        read_functional_binding_file(folder / kFunctionalBindingFile, kMaxFunctionalRecordBytes);
                    EXPECT_EQ(back, binding);
                    // The validity rule works on a list of bindings, so the single one is viewed
                    // as a span of length one, without a copy.
                    EXPECT_TRUE(back && adapter_bindings_are_valid(std::span(&back->binding, 1)));
                  }});
  return rows;
}

// --- saved automatic choice, selection audit ---

// A measured marker whose audit trusts the dx12 route, as a calibration leaves it.
GraphicsSetupMarker choice_marker(bool with_key) {
  auto m = test::valid_marker();
  // Writes through the optional audit into its first candidate, so the valid marker must come with
  // both.
  m.selectionAudit->candidates[0].contextKey = kContextKey;
  // Confirmation of an automatic choice passes over an interrupted profile, so the marker is given
  // none that could speak against the dx12 route.
  m.interruptedApplicationProfiles.clear();
  // The compatibility key is optional in a marker, and a choice saved without one has to be
  // readable too.
  if (!with_key) m.compatibilityKey.reset();
  return m;
}

std::vector<Row> choice_and_audit_rows() {
  std::vector<Row> rows;
  for (bool with_key : {true, false}) {
    rows.push_back({std::string("saved choice: ") + (with_key ? "with" : "without") + " compatibility key",
                    [with_key](const fs::path& folder) {
                      // One marker serves both the write and the read, since the reader takes it
                      // along with the folder. A different marker at the read would test matching,
                      // not the round trip.
                      const auto marker = choice_marker(with_key);
                      const auto profile = boot_profile(kBackendDx12, kSelector, "discrete", 1);
                      ASSERT_TRUE(save_automatic_choice(folder, marker, {profile, kOriginConfirmedAutomatic}));
                      // The reader also takes a list of profiles. The span of one offers it just
                      // the profile that was saved, so the choice has a counterpart to be found.
                      auto back = read_saved_choice(folder, marker, std::span(&profile, 1));
                      ASSERT_TRUE(back.has_value());
                      EXPECT_EQ(back->profile, profile);
                      EXPECT_EQ(back->origin, kOriginConfirmedAutomatic);
                    }});
  }
  // Both variants start from the valid marker's audit. The second drops the reference build again
  // along with the candidates, so its row covers two missing parts at once.
  auto with_reference = *test::valid_marker().selectionAudit;
  with_reference.referenceBuild = "build-0";
  auto no_candidates = with_reference;
  no_candidates.referenceBuild.reset();
  no_candidates.candidates.clear();
  const std::pair<const char*, GraphicsSelectionAudit> audits[] = {
      {"representative", *test::valid_marker().selectionAudit},
      {"with reference build", with_reference},
      {"no candidates", no_candidates},
  };
  for (const auto& [name, audit] : audits) {
    rows.push_back({std::string("selection audit: ") + name, [audit](const fs::path& folder) {
                      ASSERT_TRUE(write_selection_audit(folder / kSelectionAuditFile, audit).has_value());
                      // Reads through the general record reader under the setup marker's byte
                      // limit, so an audit file must fit in that same limit.
                      auto back = read_record_file(folder / kSelectionAuditFile, kMaxSetupMarkerBytes,
                                                   parse_record<GraphicsSelectionAudit>);
                      EXPECT_EQ(back, audit);
                      // The rule is applied to the value that was read, not to the one written. An
                      // audit without candidates has to pass it too, although it offers nothing to
                      // resume.
                      EXPECT_TRUE(back && is_valid_selection_audit(*back));
                    }});
  }
  return rows;
}

// --- renderer summary, notice, deferred resume, runtime review ---

std::vector<Row> client_file_rows() {
  std::vector<Row> rows;
  // The first engine fills the optional numbers and lists two strengths; the second has two empty
  // optionals and no strengths. Together they check that a missing measurement comes back as
  // missing and not as zero.
  Engine full{1, kSelector, 143.5, 7.0, 21.25, 12.5, 310.0, 2, {EngineStrength::more_fps, EngineStrength::less_memory}};
  Engine sparse{4, "vk-gpu-b", 60.0, 16.0, 40.0, std::nullopt, std::nullopt, 0, {}};
  const std::pair<const char*, Results> summaries[] = {
      {"representative", Results{1, 11, std::string(kBuild), {full, sparse}}},
      {"no engines", Results{1, 11, std::string(kBuild), {}}},
  };
  for (const auto& [name, results] : summaries) {
    rows.push_back({std::string("renderer summary: ") + name, [results](const fs::path& folder) {
                      ASSERT_TRUE(write_renderer_summary(folder / kRendererSummaryFile, results).has_value());
                      auto bytes = read_renderer_summary_bytes(folder);
                      // The result has two layers, and both must hold a value before the double
                      // dereference below.
                      ASSERT_TRUE(bytes && *bytes);
                      // The parser is told which build and calibration version to expect. They
                      // match the kBuild and the 11 stored in the summaries above.
                      EXPECT_EQ(parse_renderer_results(**bytes, kBuild, 11), results);
                    }});
  }
  for (std::string_view notice : {kNoticeRequestRejected, kNoticeAutomaticRecovery}) {
    rows.push_back({"renderer notice: " + std::string(notice), [notice](const fs::path& folder) {
                      // Nothing is taken from this call, so the read that follows is what shows
                      // that the notice was written, with its schema version and build.
                      write_renderer_notice(folder, kBuild, notice);
                      EXPECT_EQ(
                          read_record_file(folder / kRendererNoticeFile, 4096, parse_record<GraphicsRendererNotice>),
                          (GraphicsRendererNotice{1, std::string(kBuild), std::string(notice)}));
                    }});
  }
  rows.push_back({"deferred resume: one build, then a full list", [](const fs::path& folder) {
                    // The reader also records the build it is asked about: the first call answers
                    // true and leaves the claim, and the next one finds it and answers false.
                    EXPECT_TRUE(read_deferred_resume_record(folder, kBuild));
                    EXPECT_FALSE(read_deferred_resume_record(folder, kBuild));  // its own write, read back
                    // With build-1 from above, the builds 2 to 17 make seventeen claims. The
                    // stored list must then be exactly at its cap, and build-17 must be refused a
                    // second time, so a full list still has to take in the newest build.
                    for (int k = 2; k <= 17; ++k) {
                      EXPECT_TRUE(read_deferred_resume_record(folder, "build-" + std::to_string(k))) << k;
                    }
                    auto stored =
                        read_record_file(folder / kDeferredResumeFile, kMaxDeferredResumeBytes, parse_record<Consumed>);
                    ASSERT_TRUE(stored.has_value());
                    EXPECT_EQ(stored->buildIds.size(), kMaxDeferredResumeBuilds);
                    EXPECT_FALSE(read_deferred_resume_record(folder, "build-17"));
                  }});
  rows.push_back({"runtime review: pending, then consumed", [](const fs::path& folder) {
                    const GraphicsRuntimeReviewRequest pending{1, std::string(kBuild), "dx12", kSelector, 5, "pending"};
                    ASSERT_TRUE(write_runtime_review_request(folder / kRuntimeReviewFile, pending).has_value());
                    // The result has two levels: the outer one says whether the file could be
                    // read, the inner one holds a request while that request is pending.
                    auto read = read_runtime_review_request(folder, kBuild);
                    ASSERT_TRUE(read.has_value());
                    EXPECT_EQ(*read, pending);
                    // Gets the same request that was written, so the state should be the one thing
                    // that changes on disk.
                    ASSERT_TRUE(mark_runtime_review_consumed(folder, pending).has_value());
                    // A consumed request is no longer pending, but it reads: the file is not thrown away as unusable.
                    read = read_runtime_review_request(folder, kBuild);
                    ASSERT_TRUE(read.has_value());
                    EXPECT_FALSE(read->has_value());
                    EXPECT_TRUE(platform::symlink_status(folder / kRuntimeReviewFile).has_value());
                  }});
  return rows;
}

// Each record family has its own test, so a failure names the family and the row's trace names the
// case. A new record type needs a row in one of the tables to be covered here.
TEST(GraphicsRecordsRoundTrip, SetupMarker) { run_rows(setup_marker_rows()); }
TEST(GraphicsRecordsRoundTrip, CompatibilityMarker) { run_rows(compatibility_marker_rows()); }
TEST(GraphicsRecordsRoundTrip, CalibrationJournal) { run_rows(journal_rows()); }
TEST(GraphicsRecordsRoundTrip, CalibrationHistory) { run_rows(history_rows()); }
TEST(GraphicsRecordsRoundTrip, PreferenceAndFunctionalRecords) { run_rows(preference_and_functional_rows()); }
TEST(GraphicsRecordsRoundTrip, SavedChoiceAndAudit) { run_rows(choice_and_audit_rows()); }
TEST(GraphicsRecordsRoundTrip, ClientFiles) { run_rows(client_file_rows()); }

}  // namespace
}  // namespace norva::launcher
