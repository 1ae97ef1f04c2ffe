/*
 * Checks the selection audit and the calibration events against decisions written by hand. The
 * three SelectionAudit tests fill a CalibrationDecision, pass it to build_selection_audit and
 * compare the rows: one covers evidence, one covers decisions, and one covers the rows added for
 * routes with no candidate. The CalibrationEvents fixture starts real diagnostics in a temporary
 * directory, records the events and reads them back from the spooled files, so its test covers the
 * JSON as written. Diagnostics state is global to the process, so the fixture resets it before and
 * after its test.
 */
#include "launcher/src/graphics/calibration/calibration_audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <limits>

#include "base/files/file_io.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/graphics/calibration/analysis_test_support.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The candidates in these tests are all dx12, so the selector alone steers which row reads
// "selected".
GraphicsBootProfile chosen(GraphicsBackend backend, std::string selector) {
  GraphicsBootProfile p;
  p.backend = backend;
  p.adapterSelector = std::move(selector);
  p.adapterKind = "discrete";
  return p;
}

// Every case becomes one candidate with a selector of its own, so a single audit covers the whole
// table and row k belongs to case k.
TEST(SelectionAudit, EvidenceRows) {
  // Each change is applied to a fresh report(), so a case differs from the qualified baseline only
  // by what its lambda sets.
  auto with = [](std::function<void(Report&)> change) {
    Report r = report();
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    std::optional<Attempt> attempt;  // for dx12@<name>; none: unmeasured
    std::string_view evidence;
  };
  // The order matters: the checks at the end address "qualified" as row 10 and "one clean block"
  // as row 11.
  std::vector<Case> cases = {
      {"never measured", std::nullopt, "unmeasured"},
      {"timeout", bare_attempt("dx12", "", 1, "timeout"), "incomplete"},
      {"spawn error", bare_attempt("dx12", "", 1, "spawn-error"), "unavailable"},
      {"breaks the contract", attempt(with([](Report& r) { r.schemaVersion = 1; })), "invalid"},
      {"device failure", attempt(device_failure(report())), "route-rejected"},
      {"unsupported feature", attempt(with([](Report& r) { r.unsupportedFeatures = 1; })), "route-rejected"},
      {"incomplete but qualified", attempt(with([](Report& r) { r.failureCategory = "incomplete"; })), "eligible"},
      {"incomplete, not qualified", attempt(incomplete(report())), "uncertain"},
      {"software adapter", attempt(with([](Report& r) { r.hardwareAdapter = false; })), "route-rejected"},
      {"integrity failed", attempt(with([](Report& r) { r.renderPathIntegrityPassed = false; })), "route-rejected"},
      {"qualified", attempt(report()), "eligible"},
      {"one clean block", attempt(with([](Report& r) { r.scenes[0].cleanBlocks = 1; })), "uncertain"},
      {"contaminated, low confidence", attempt(contaminated(unqualified(report()))), "uncertain"},
      {"clean, low confidence", attempt(unqualified(report())), "limited-confidence"},
      {"clean, confident, slow", attempt(slow(report())), "performance-rejected"},
  };
  CalibrationDecision d;
  // "qualified" holds only letters, so it passes through the selector rewrite below unchanged and
  // matches the case of that name.
  d.chosen = chosen(kBackendDx12, "qualified");
  for (auto& c : cases) {
    std::string selector = c.name;
    // Turns the case name into a selector, one dash per character that is not a letter or digit:
    // "incomplete, not qualified" becomes "incomplete--not-qualified". The cast is needed because
    // isalnum is undefined for negative char values.
    std::ranges::replace_if(selector, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '-');
    d.candidates.push_back(calibration_candidate(kBackendDx12, selector));
    if (!c.attempt) continue;
    c.attempt->adapterSelector = selector;
    // The comma operator keeps both assignments under the one condition. The report repeats the
    // selector, so it must be renamed along with the attempt. The scale of 1.0 is what enters the
    // context key as 1000 thousandths.
    if (c.attempt->report) c.attempt->report->adapterSelector = selector, c.attempt->report->scaleFactor = 1.0;
    d.measured.push_back(*c.attempt);
  }
  // A functional route of no known backend measured once: its evidence is "invalid".
  d.functional = GraphicsFunctionalProfile{1, "build-6", "dx13", "old", "discrete"};
  d.measured.push_back(bare_attempt("dx13", "old", 1, "confirmed"));

  auto audit = build_selection_audit(d, "build-7");
  // The extra row is the functional route: dx13@old matches no candidate, so it gets an entry of
  // its own after them.
  ASSERT_EQ(audit.candidates.size(), cases.size() + 1);
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& c = audit.candidates[k];
    EXPECT_EQ(c.evidence, cases[k].evidence) << cases[k].name;
    EXPECT_EQ(c.adapterKey, adapter_key("dx12", d.candidates[k].adapter.selector));
    EXPECT_EQ(c.application, "not-run");
    // The key depends on whether a report exists, not on whether it is usable: the report that
    // breaks the contract still gets the real key, while the timeout and the spawn error, which
    // have none, get zeros.
    if (cases[k].attempt && cases[k].attempt->report)
      EXPECT_EQ(c.contextKey, "717e9ae86e17a551") << cases[k].name;  // (3, 1920, 1080, 1000, 60000)
    else
      EXPECT_EQ(c.contextKey, "0000000000000000") << cases[k].name;
  }
  EXPECT_EQ(audit.candidates.back().evidence, "invalid");
  EXPECT_EQ(audit.candidates.back().backend, "dx13");
  // The reference build comes from the functional profile, not from the build id passed to
  // build_selection_audit.
  EXPECT_EQ(audit.referenceBuild, "build-6");
  EXPECT_EQ(audit.candidates[10].decision, "selected");
  EXPECT_EQ(audit.candidates[11].decision, "not-selected");
}

// The rows pin down precedence as well as wording. A missing adapter or package comes first, then
// the functional route when it is the chosen one, then interruption, then a changed context, and
// only then plain selection. "functional, selected" sets both flags and still reads
// "baseline-retained"; "interrupted" sets both and reads "deferred".
TEST(SelectionAudit, DecisionRows) {
  struct Case {
    const char* name;
    std::string route;
    bool functional;
    std::string chosen_selector;
    bool interrupted, context_changed;
    std::string_view decision;  // of the first candidate, dx12@a
  } cases[] = {
      {"functional, adapter absent", "adapter-absent", true, "a", false, false, "adapter-absent"},
      {"functional, package missing", "package-unavailable", true, "b", false, false, "package-unavailable"},
      {"functional, selected, revalidation", "application-revalidation", true, "a", true, false,
       "baseline-revalidation"},
      {"functional, selected", "current-route", true, "a", true, true, "baseline-retained"},
      {"functional, not selected, interrupted", "current-route", true, "b", true, false, "deferred"},
      {"interrupted", "none", false, "a", true, true, "deferred"},
      {"context changed", "none", false, "a", false, true, "context-changed"},
      {"selected", "none", false, "a", false, false, "selected"},
      {"not selected", "none", false, "b", false, false, "not-selected"},
  };
  for (const auto& c : cases) {
    CalibrationDecision d;
    d.candidates = {calibration_candidate(kBackendDx12, "a"), calibration_candidate(kBackendDx12, "b")};
    d.route = c.route;
    // The functional route is dx12@a, the first candidate, so it shares that row and the audit
    // stays at two entries.
    if (c.functional) d.functional = GraphicsFunctionalProfile{1, "build-6", "dx12", "a", "discrete"};
    d.chosen = chosen(kBackendDx12, c.chosen_selector);
    d.interrupted = c.interrupted, d.contextChanged = c.context_changed;
    auto audit = build_selection_audit(d, "build-7");
    ASSERT_EQ(audit.candidates.size(), 2u) << c.name;
    EXPECT_EQ(audit.candidates[0].decision, c.decision) << c.name;
    // The route is passed through as the baseline status unchanged, "none" included.
    EXPECT_EQ(audit.baselineStatus, c.route);
  }
}

// Rows come in three groups: the candidates, then the functional route if no candidate covers it,
// then one placeholder for each discovered backend that still has no row, in discovery order.
TEST(SelectionAudit, FunctionalEntryAndPlaceholders) {
  CalibrationDecision d;
  d.candidates = {calibration_candidate(kBackendDx12, "a")};
  d.functional = GraphicsFunctionalProfile{1, "build-6", "gl", "old", "integrated"};
  d.route = "adapter-absent";
  // dx12 is covered by its candidate and gl by the functional row, so neither gets a placeholder.
  // For the others the discovery status sets the decision: "no-adapter" becomes "adapter-absent"
  // and "deferred" becomes "discovery-incomplete".
  d.discoveries = {{"dx12", "available", std::nullopt, 1, 1},
                   {"vulkan", "no-adapter", std::nullopt, 0, 0},
                   {"gl", "no-hardware-adapter", std::nullopt, 1, 0},
                   {"dx11", "package-unavailable", std::nullopt, 0, 0},
                   {"dx11-efficient", "package-unavailable", std::nullopt, 0, 0},
                   {"native-d3d11", "deferred", std::nullopt, 0, 0}};
  auto audit = build_selection_audit(d, "build-7");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& c : audit.candidates) rows.emplace_back(c.backend, c.decision);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"dx12", "not-selected"},
                                                                    {"gl", "adapter-absent"},
                                                                    {"vulkan", "adapter-absent"},
                                                                    {"dx11", "package-unavailable"},
                                                                    {"dx11-efficient", "package-unavailable"},
                                                                    {"native-d3d11", "discovery-incomplete"}}));
  const auto& placeholder = audit.candidates[2];
  // Compares the whole record, so a placeholder must have zero keys, an unknown kind and no codes
  // as well as the right decision.
  EXPECT_EQ(placeholder, (GraphicsCandidateAudit{"vulkan", "0000000000000000", "unknown", "0000000000000000",
                                                 "unavailable", "adapter-absent", "not-run", {}}));
  // With no candidate to describe the adapter, the kind is taken from the functional profile.
  EXPECT_EQ(audit.candidates[1].adapterKind, "integrated");
}

class CalibrationEvents : public testing::Test {
 protected:
  // Both resets come before seeding and starting, so nothing left by an earlier test in the same
  // process leaks into this spool.
  void SetUp() override {
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    diagnostics::seed_startup_context(false);
    diagnostics::start_diagnostics("install_0123456789abcdef0123456789abcdef", "launcher-build", "launcher",
                                   dir_.path() / "diagnostics", std::nullopt);
  }
  // Runs before the fixture is destroyed, so diagnostics are reset while dir_ still exists.
  void TearDown() override { diagnostics::test_hooks::reset_diagnostics(); }
  // Returns the data object of each spooled calibration event. Directory iteration has no defined
  // order, so callers must tell events apart by content and not by position.
  std::vector<json::Value> spooled_data() {
    std::vector<json::Value> out;
    for (const auto& entry : fs::directory_iterator(diagnostics::launcher_spool_directory(dir_.path() / "diagnostics"))) {
      if (!entry.path().filename().string().starts_with("evt_")) continue;
      auto text = base::read_file_capped(entry.path(), 1 << 20);
      EXPECT_TRUE(text.has_value());
      auto value = json::parse(*text);
      EXPECT_TRUE(value.has_value()) << *text;
      if (!value) continue;
      const auto* kind = value->if_object()->find("kind");
      // The spool may hold events of other kinds, and these are skipped.
      if (!kind || *kind != json::Value("calibration")) continue;
      out.push_back(*value->if_object()->find("data"));
    }
    return out;
  }
  platform::test::TempDir dir_;
};

// Feeds the events values that plain JSON or the event limits cannot carry: NaN, infinity, control
// characters, an overlong label and too many candidates.
TEST_F(CalibrationEvents, SpooledAsJson) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  CalibrationDecision d;
  // Forty candidates exceed kMaxEventCandidates. The audit must keep all 40, while the summary
  // event is cut to 32.
  for (int k = 0; k < 40; ++k) d.candidates.push_back(calibration_candidate(kBackendDx12, "gpu-" + std::to_string(k)));
  d.chosen = chosen(kBackendDx12, "gpu-1");
  d.confidence = kNaN;
  d.state = "measured";
  d.codes = {"NRV-GFX-201"};
  Report labelled = report("dx12", "gpu-1");
  // Holds two ASCII control characters and U+0085 in its two-byte UTF-8 form. All are dropped
  // before the cut to 160, which leaves "GPU" and 157 of the 200 x's.
  labelled.adapterLabel = "GPU\x01\x7f\xc2\x85" + std::string(200, 'x');
  labelled.confidence = std::numeric_limits<double>::infinity();
  labelled.scenes[0].averagePresentIntervalMs = kNaN;
  // Covers the three kinds of attempt event: with a report, without one, and for a backend that
  // has no candidate.
  d.measured = {attempt(labelled), bare_attempt("dx12", "gpu-2", 1, "timeout"), bare_attempt("gl", "none")};
  auto audit = build_selection_audit(d, "build-7");
  ASSERT_EQ(audit.candidates.size(), 40u);
  record_calibration_events(d, audit, "build-7");

  auto events = spooled_data();
  // One summary plus one event for each of the three attempts.
  ASSERT_EQ(events.size(), 4u);
  const json::Value* summary = nullptr;
  std::vector<const json::Value*> attempts;
  for (const auto& e : events) {
    // Only the summary carries "candidates", which is how it is told from the attempt events.
    if (e.if_object()->find("candidates"))
      summary = &e;
    else
      attempts.push_back(&e);
  }
  ASSERT_NE(summary, nullptr);
  const auto& s = *summary->if_object();
  ASSERT_NE(s.find("selectionId")->if_string(), nullptr);
  EXPECT_TRUE(s.find("selectionId")->if_string()->starts_with("sel_"));
  EXPECT_EQ(*s.find("confidence"), json::Value(nullptr));
  EXPECT_EQ(s.find("candidates")->if_array()->size(), 32u);
  const auto& first = *s.find("candidates")->if_array()->front().if_object();
  EXPECT_EQ(*first.find("candidateOrigin"), json::Value("discovery"));
  EXPECT_EQ(*first.find("referenceProfile"), json::Value(false));

  bool seen_report = false;
  for (const json::Value* e : attempts) {
    const auto& o = *e->if_object();
    EXPECT_EQ(*o.find("selectionId"), *s.find("selectionId"));
    // Only an attempt with a report carries "calibration", so this picks out the gpu-1 event.
    if (o.find("calibration")) {
      seen_report = true;
      EXPECT_EQ(*o.find("adapter"), json::Value("GPU" + std::string(157, 'x')));
      EXPECT_EQ(*o.find("confidence"), json::Value(nullptr));
      const auto& scene = *o.find("calibration")->if_object()->find("scenes")->if_array()->front().if_object();
      EXPECT_EQ(*scene.find("presentMeanMs"), json::Value(nullptr));
      // The id is the candidate's position counted from one: gpu-1 sits at index 1 and gets 2,
      // gpu-2 gets 3, and the gl attempt, which matches no candidate, gets null.
      EXPECT_EQ(*o.find("candidateId"), json::Value(2));
    } else if (*o.find("backend") == json::Value("gl")) {
      EXPECT_EQ(*o.find("candidateId"), json::Value(nullptr));
    } else {
      EXPECT_EQ(*o.find("candidateId"), json::Value(3));
      EXPECT_EQ(*o.find("calibrationAttempt")->if_object()->find("reportAvailable"), json::Value(false));
    }
  }
  EXPECT_TRUE(seen_report);
}

}  // namespace
}  // namespace norva::launcher
