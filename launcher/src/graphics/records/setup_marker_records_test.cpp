/*
 * Covers the marker's checks, its loading with a backup, and its text and value forms. Most tests
 * start from valid_marker, which passes the checks, and change one thing, so a different outcome
 * can be traced to that change. The rest pin the exact JSON written, the array lengths that read,
 * and the replacement of the audit key. The last test sends randomly varied valid markers through
 * both forms and expects equal markers back.
 */
#include "launcher/src/graphics/records/setup_marker_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using test::kProfileKey;
using test::kSelector;
using test::valid_marker;

// Each check of the load, once failing and once passing.
TEST(SetupMarkerRecordsTest, EveryCheckPassesAndFails) {
  using Change = std::function<void(GraphicsSetupMarker&)>;
  // Needed by rows that change the build id: the audit's build id must equal the selected one, so
  // with the audit kept even a 96-byte id would be refused by the audit check.
  auto no_audit = [](GraphicsSetupMarker& m) { m.selectionAudit.reset(); };
  // Without selector and kind, the outcome depends on the exemptions for software, deferred and
  // inconclusive markers.
  auto no_adapter = [](GraphicsSetupMarker& m) {
    m.selectedAdapterSelector.reset();
    m.selectedAdapterKind.reset();
  };
  struct Case {
    // Follows the order of the conditions in setup_marker_passes_checks and serves only to name
    // the row in a failure message.
    int check;
    Change change;
    bool passes;
  } cases[] = {
      {1, [](auto& m) { m.schemaVersion = 3; }, false},
      {1, [](auto& m) { m.calibrationVersion = 10; }, false},
      {2, [](auto& m) { m.compatibilityKey->backendMask = 1024; }, false},
      {2, [](auto& m) { m.compatibilityKey->clientKey = "0123456789abcdeg"; }, false},
      {2, [](auto& m) { m.compatibilityKey.reset(); }, true},
      {3, [](auto& m) { m.adapterBindings[0].deviceKey = "x"; }, false},
      {3, [](auto& m) { m.adapterBindings.clear(); }, true},
      {4, [&](auto& m) { no_audit(m), m.selectedBuildId = std::string(97, 'b'); }, false},
      {4, [&](auto& m) { no_audit(m), m.selectedBuildId = std::string(96, 'b'); }, true},
      {4, [&](auto& m) { no_audit(m), m.selectedBuildId.clear(); }, true},
      {5, [](auto& m) { m.selectedAaSamples = 3; }, false},
      {5, [](auto& m) { m.selectedAaSamples = 4; }, true},
      {6, [](auto& m) { m.selectionConfidence = 1.0000001; }, false},
      {6, [](auto& m) { m.selectionConfidence = -0.0000001; }, false},
      {6, [](auto& m) { m.selectionConfidence = std::numeric_limits<double>::quiet_NaN(); }, false},
      {6, [](auto& m) { m.selectionConfidence = 1.0; }, true},
      {6, [](auto& m) { m.selectionConfidence = 0.0; }, true},
      {7, [](auto& m) { m.selectionState = std::string(33, 's'); }, false},
      {7, [](auto& m) { m.selectionState = "meas\x7fured"; }, false},
      {7, [](auto& m) { m.selectionState = "meas\xc2\x85ured"; }, false},
      {7, [](auto& m) { m.selectionState = std::string(32, 's'); }, true},
      {8, [](auto& m) { m.selectionMode = "Manual"; }, false},
      {8, [](auto& m) { m.selectionMode = "manual"; }, true},
      {8, [](auto& m) { m.selectionMode.clear(); }, true},
      {9, [](auto& m) { m.diagnosticCodes.assign(9, "NRV-GFX-001"); }, false},
      {9, [](auto& m) { m.diagnosticCodes = {"NRV-GFX-999"}; }, false},
      {9, [](auto& m) { m.diagnosticCodes.assign(8, "NRV-GFX-001"); }, true},
      {10,
       [](auto& m) {
         // The copy differs from the first profile in nothing but its sample count and is still
         // refused, so sample count does not make a profile distinct.
         m.qualifiedProfiles.push_back(m.qualifiedProfiles[0]), m.qualifiedProfiles[1].antialiasingSamples = 2;
       },
       false},
      {10, [](auto& m) { m.qualifiedProfiles[0].adapterFingerprint = "x"; }, false},
      {10, [](auto& m) { m.qualifiedProfiles.clear(); }, true},
      {11, [](auto& m) { m.selectionAudit->buildId = "Build-1"; }, false},
      {11, [](auto& m) { m.selectionAudit->schemaVersion = 2; }, false},
      {11, [&](auto& m) { no_audit(m); }, true},
      {12, [](auto& m) { m.interruptedApplicationProfiles.assign(162, "software"); }, false},
      {12, [](auto& m) { m.interruptedApplicationProfiles.assign(161, "software"); }, true},
      {13, [](auto& m) { m.automaticAaRecoveryProfiles.assign(161, kProfileKey); }, false},
      {13, [](auto& m) { m.automaticAaRecoveryProfiles.assign(160, kProfileKey); }, true},
      {14, [](auto& m) { m.automaticAaRecoveryProfiles = {"software"}; }, false},
      {14, [](auto& m) { m.automaticAaRecoveryProfiles = {"dx12"}; }, true},
      {15, [](auto& m) { m.pendingApplicationProfile = "Software"; }, false},
      {15, [](auto& m) { m.pendingApplicationProfile = "software"; }, true},
      {16, [](auto& m) { m.interruptedApplicationProfiles = {"bogus"}; }, false},
      {16, [](auto& m) { m.interruptedApplicationProfiles = {kProfileKey}; }, true},
      {17, [&](auto& m) { no_adapter(m), m.softwareRenderer = true; }, true},
      {18, [&](auto& m) { no_adapter(m), m.selectionState = "deferred"; }, true},
      {18, [&](auto& m) { no_adapter(m), m.selectionState = "inconclusive"; }, true},
      {19, [&](auto& m) { no_adapter(m); }, false},
      {19, [](auto& m) { m.selectedAdapterSelector = std::string(161, 'a'); }, false},
      {19, [](auto& m) { m.selectedAdapterSelector = "a b"; }, false},
      {19, [](auto& m) { m.selectedAdapterKind = "gpu"; }, false},
      {19, [](auto& m) { m.selectedAdapterSelector = std::string(160, 'a'); }, true},
  };
  // If the starting marker failed, each refusing row below would succeed without testing its own
  // change.
  ASSERT_TRUE(setup_marker_passes_checks(valid_marker()));
  platform::test::TempDir dir;
  for (const auto& c : cases) {
    // A fresh marker per row keeps the changes from adding up.
    GraphicsSetupMarker marker = valid_marker();
    c.change(marker);
    EXPECT_EQ(setup_marker_passes_checks(marker), c.passes) << "check " << c.check;
    // The load applies the same checks to the stored marker.
    std::string text = json::to_json(marker).value();
    ASSERT_TRUE(replace_file_with_backup(dir / std::string(kSetupMarkerFile), text).has_value());
    bool readable = parse_setup_marker(text).has_value();  // a NaN confidence does not read back
    // Loading needs both the text to read back and the checks to pass. For the NaN row both are
    // false, while the other refused rows can parse and still be stopped by the checks.
    EXPECT_EQ(load_setup_marker(dir.path()).has_value(), c.passes && readable) << "check " << c.check;
  }
}

TEST(SetupMarkerRecordsTest, BackupOnlyWhenTheMainFileDoesNotParse) {
  platform::test::TempDir dir;
  auto path = dir / std::string(kSetupMarkerFile);
  ASSERT_TRUE(write_setup_marker(path, valid_marker()).has_value());  // the backup holds it too
  // Replaces the main file only, so the valid marker written before survives in the backup and is
  // the one loaded.
  ASSERT_TRUE(base::replace_file_atomically(path, "{not json").has_value());
  EXPECT_EQ(load_setup_marker(dir.path()), valid_marker());
  auto failing = valid_marker();
  // Three samples keep the JSON readable but fail the checks. The backup is still valid at this
  // point, so the expected nullopt shows that failing a check does not lead to the backup.
  failing.selectedAaSamples = 3;
  ASSERT_TRUE(base::replace_file_atomically(path, json::to_json(failing).value()).has_value());
  EXPECT_EQ(load_setup_marker(dir.path()), std::nullopt);
}

TEST(SetupMarkerRecordsTest, WriterLeavesOutExactlyTheEmptyOptionals) {
  // Optionals and lists not set here stay empty, which lets the expected text show how each is
  // written.
  GraphicsSetupMarker m;
  m.schemaVersion = 2;
  m.calibrationVersion = 11;
  m.selectedBuildId = "b";
  m.selectedBackend = "dx12";
  m.selectedAaSamples = 1;
  m.softwareRenderer = true;
  // Of the 21 fields, four are left out: compatibilityKey, adapterBindings,
  // pendingApplicationProfile and selectionAudit. The empty adapter selector and kind are written
  // as null instead, and the other empty lists appear as []. The text also fixes the field order,
  // so reordering the record breaks this comparison.
  EXPECT_EQ(json::to_json_checked(m).value(),
            R"({"adapterRebindPending":false,"schemaVersion":2,"calibrationVersion":11,"selectedBuildId":"b",)"
            R"("selectedBackend":"dx12","selectedAdapterSelector":null,"selectedAdapterKind":null,)"
            R"("selectedAaSamples":1,"softwareRenderer":true,"selectionConfidence":0.0,"selectionState":"",)"
            R"("selectionMode":"","diagnosticCodes":[],"applicationConfirmed":false,)"
            R"("interruptedApplicationProfiles":[],"automaticAaRecoveryProfiles":[],"qualifiedProfiles":[]})");
  auto value = setup_marker_to_value(m).value();
  // The value form leaves out the same four fields, and 21 less 4 gives 17.
  EXPECT_EQ(value.if_object()->size(), 17u);
  std::string full = json::to_json_checked(valid_marker()).value();
  // Once set, the compatibility key comes first, ahead of adapterRebindPending.
  EXPECT_TRUE(full.starts_with(R"({"compatibilityKey":{"schemaVersion":1,)")) << full;
  EXPECT_TRUE(full.find(R"("selectionAudit":{"schemaVersion":1,"buildId":"build-1","baselineStatus":"none",)"
                        R"("referenceBuild":null,)") != std::string::npos);
  // JSON has no number for infinity, so the checked writer reports an error instead of producing
  // text.
  m.selectionConfidence = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(json::to_json_checked(m).has_value());
}

TEST(SetupMarkerRecordsTest, ArrayFormsOfSixteenToTwentyOneElements) {
  // Holds the first 16 fields in record order, from the compatibility key to applicationConfirmed.
  // The five after them may be missing at the end of an array, so 16 and 21 elements read, while
  // 15 and 22 do not.
  const std::string head = R"([null,false,[],2,11,"b","dx12",null,null,1,true,0.5,"","",[],true)";
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {R"([null,false,[],2,11,"b","dx12",null,null,1,true,0.5,"","",[]])", false},
      {head + "]", true},
      {head + R"(,null,[],[],[],null])", true},
      {head + R"(,null,[],[],[],null,null])", false},
  };
  for (const auto& c : cases) {
    // Each text is read directly and again through a generic value, and both ways must give the
    // same answer.
    EXPECT_EQ(parse_setup_marker(c.text).has_value(), c.reads) << c.text;
    auto value = json::parse_generic(c.text);
    // The generic parse has to succeed even for the refused rows, since the wrong length only
    // matters once the array is read as a marker.
    ASSERT_TRUE(value.has_value()) << value.error().to_string();
    EXPECT_EQ(setup_marker_from_value(std::move(*value)).has_value(), c.reads) << c.text;
  }
  // A value that is neither an object nor an array is refused.
  EXPECT_FALSE(setup_marker_from_value(json::Value("text")).has_value());
  // An empty object lacks required fields; the one below supplies eight fields and reads.
  EXPECT_FALSE(setup_marker_from_value(json::Value(json::Object())).has_value());
  // The confidence is written as the integer 1 and must still read as the double 1.0. It also
  // comes after applicationConfirmed, which shows that object fields need not follow the record
  // order.
  auto integral = json::parse_generic(R"({"schemaVersion":2,"calibrationVersion":11,"selectedBuildId":"b",)"
                                      R"("selectedBackend":"dx12","selectedAaSamples":1,"softwareRenderer":true,)"
                                      R"("applicationConfirmed":false,"selectionConfidence":1})");
  ASSERT_TRUE(integral.has_value()) << integral.error().to_string();
  auto marker = setup_marker_from_value(std::move(*integral));
  ASSERT_TRUE(marker.has_value()) << marker.error().to_string();
  EXPECT_EQ(marker->selectionConfidence, 1.0);
}

TEST(SetupMarkerRecordsTest, SelectionAuditToValueReplacesTheKey) {
  json::Object object;
  // Puts a filled audit in first, so the second call has something to replace. A size of one then
  // shows that null took its place and was not added beside it.
  ASSERT_TRUE(selection_audit_to_value(object, valid_marker().selectionAudit).has_value());
  ASSERT_TRUE(selection_audit_to_value(object, std::nullopt).has_value());
  EXPECT_EQ(object.size(), 1u);
  EXPECT_TRUE(object.find("selectionAudit")->is_null());
}

// Gives 0 to max characters, both ends included, from space to tilde. Quotes and backslashes fall
// in that range and exercise escaping, while control characters, which the marker checks refuse,
// do not.
std::string random_text(std::mt19937& rng, size_t max) {
  // Characters are drawn as int because the standard distribution is not defined for char.
  std::uniform_int_distribution<int> len(0, static_cast<int>(max)), ch(0x20, 0x7e);
  std::string s(len(rng), ' ');
  for (auto& c : s) c = static_cast<char>(ch(rng));
  return s;
}

TEST(SetupMarkerRecordsTest, RandomValidMarkersSurviveTextAndValueRoundTrips) {
  // The fixed seed repeats the same sequence on each run, so a failing marker can be produced
  // again.
  std::mt19937 rng(20261216);
  // Draws from 0.0 up to but not including 1.0, which stays within the accepted confidence range.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::bernoulli_distribution coin;
  for (int i = 0; i < 300; ++i) {
    GraphicsSetupMarker m = valid_marker();
    if (coin(rng)) m.compatibilityKey.reset();
    if (coin(rng)) m.adapterBindings.clear();
    if (coin(rng)) m.pendingApplicationProfile.reset();
    if (coin(rng)) m.selectionAudit.reset();
    // Selector and kind may be dropped only together with turning on the software renderer;
    // otherwise the adapter check would refuse the marker.
    if (coin(rng)) m.selectedAdapterSelector.reset(), m.selectedAdapterKind.reset(), m.softwareRenderer = true;
    m.selectionConfidence = unit(rng);
    m.qualifiedProfiles[0].confidence = unit(rng);
    m.adapterRebindPending = coin(rng);
    // The limit of 32 is the longest selection state the checks accept.
    m.selectionState = random_text(rng, 32);
    // Confirms that the random changes kept the marker valid before the round trips are judged.
    ASSERT_TRUE(setup_marker_passes_checks(m));
    auto text = json::to_json_checked(m).value();
    // Equality covers the random confidences too, so the text must carry enough digits to restore
    // the same double.
    EXPECT_EQ(parse_setup_marker(text), m) << text;
    // Takes the path through the generic value without any text, so a failure here alone points to
    // the value conversion.
    EXPECT_EQ(setup_marker_from_value(setup_marker_to_value(m).value()), m) << text;
  }
}

}  // namespace
}  // namespace norva::launcher
