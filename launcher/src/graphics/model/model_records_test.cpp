// Adapter, discovery, attempt and history records; profile evidence and the
// setup marker read with its backup.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <tuple>

#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/calibration_history_entry.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/report_test_support.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/model/setup_marker_file.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

// The buffer holds 16 hex digits and the terminator. Zero padding keeps the width fixed, so 160
// becomes "dxgi-luid-00000000000000A0".
std::string hex_selector(int n) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016X", n);
  return std::string("dxgi-luid-") + digits;
}

// Bindings built from different numbers differ only in the selector. A test can therefore force a
// duplicate by repeating n, or fill a long list without one.
SavedBinding binding(int n) {
  return {"native-d3d11", hex_selector(n), "discrete", std::string(64, 'A'), std::string(64, 'f')};
}

TEST(AdapterRecords, ReadAndJudge) {
  // The four rows mix both accepted spellings: objects with named keys and arrays by position. The
  // device binding may be left out, given as null, or nested as an array of its own.
  auto read = parse_adapter_candidate(
      R"([{"selector":"a","label":"","details":"","kind":"cpu","hardwareAdapter":false},)"
      R"({"selector":"b","label":"x","details":"y","kind":"discrete","hardwareAdapter":true,"deviceBinding":null},)"
      R"(["c","","","other",true],["d","","","other",true,["PCI\\1","1","gpu"]]])");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->size(), 4u);
  EXPECT_FALSE((*read)[1].deviceBinding.has_value());
  EXPECT_EQ((*read)[3].deviceBinding->deviceInstance, "PCI\\1");
  // Empty labels and details pass the check, and so do adapters without a device binding.
  EXPECT_TRUE(adapter_candidates_are_valid(*read));
  // Rejected in turn: an array with too few values, one with too many, a repeated key, an unknown
  // key even though its value is null, and an object where the list should be.
  for (const char* bad :
       {R"([["c","","","other"]])", R"([["c","","","other",true,null,1]])",
        R"([{"selector":"a","label":"","label":"","details":"","kind":"cpu","hardwareAdapter":true}])",
        R"([{"selector":"a","label":"","details":"","kind":"cpu","hardwareAdapter":true,"x":null}])", R"({})"})
    EXPECT_FALSE(parse_adapter_candidate(bad).has_value()) << bad;
  // The parse itself succeeds here and yields an empty optional, so null means "no binding" and is
  // not a read error.
  EXPECT_FALSE(parse_device_binding("null")->has_value());

  auto c = (*read)[0];
  c.label = std::string(257, 'x');
  EXPECT_FALSE(adapter_candidates_are_valid(std::vector{c}));
  c = (*read)[0];
  // 160 bytes is exactly kMaxAdapterSelectorBytes. The byte appended below makes 161, which fails
  // although the letters are allowed.
  c.selector = std::string(160, 'a');
  EXPECT_TRUE(adapter_candidates_are_valid(std::vector{c}));
  c.selector += "a";
  EXPECT_FALSE(adapter_candidates_are_valid(std::vector{c}));

  // The middle field accepts digits and dots. Empty parts are tolerated, so "..7" passes, but
  // "0.0.0" does not. The bytes C2 85 encode U+0085, a control character that shows up only when
  // the text is decoded as UTF-8.
  struct Case {
    DeviceBinding b;
    bool valid;
  } cases[] = {{{"x", "1", "h"}, true},
               {{"x", "..7", "h"}, true},
               {{"x", "0.0.0", "h"}, false},
               {{"x", "", "h"}, false},
               {{"x", "1a", "h"}, false},
               {{"x", "1 ", "h"}, false},
               {{std::string(1024, 'i'), "1", "h"}, true},
               {{std::string(1025, 'i'), "1", "h"}, false},
               {{"x\t", "1", "h"}, false},
               {{"x", "1", "h\xC2\x85"}, false},
               {{"x", "1", ""}, false}};
  for (const auto& k : cases)
    EXPECT_EQ(is_valid_device_binding(k.b), k.valid) << k.b.deviceInstance << "|" << k.b.driverVersion;
}

TEST(AdapterRecords, Bindings) {
  // The hex digits mix upper and lower case on purpose: a binding is still made, and the selector
  // is copied into it unchanged.
  GraphicsAdapterCandidate c{"dxgi-luid-00000000000AbCdE", "", "", "discrete", true, DeviceBinding{"PCI\\X", "1", "h"}};
  // None of these backends gets a binding for this adapter. kBackendNativeSkiaGpu is in the list
  // only because of the selector's "dxgi-luid-" prefix; it succeeds below once the prefix is
  // "skia-gpu:".
  for (GraphicsBackend b : {kBackendDx12, kBackendVulkan, kBackendGl, kBackendDx11, kBackendDx11Efficient,
                            kBackendDx11Fl10_1, kBackendDx11Fl10_0, kBackendNativeSkiaGpu})
    EXPECT_FALSE(make_adapter_binding(b, c).has_value()) << int(b);
  auto made = make_adapter_binding(kBackendNativeDirect2d, c);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->backend, "native-direct2d");
  EXPECT_EQ(made->adapterSelector, c.selector);
  EXPECT_TRUE(adapter_bindings_are_valid(std::vector{*made}));
  // Changing the prefix swaps the results: the Direct2D backend now gets nothing and the Skia one
  // gets a binding. The prefix and the backend have to agree.
  c.selector = "skia-gpu:00000000000abcde";
  EXPECT_FALSE(make_adapter_binding(kBackendNativeDirect2d, c).has_value());
  EXPECT_TRUE(make_adapter_binding(kBackendNativeSkiaGpu, c).has_value());
  // A binding is derived from the adapter's device data, so without that data there is none, even
  // for a matching prefix.
  c.deviceBinding.reset();
  EXPECT_FALSE(make_adapter_binding(kBackendNativeSkiaGpu, c).has_value());

  // Numbers 0 to 159 give 160 distinct bindings, which is still accepted. The next one is distinct
  // too, so only the count can make the longer list fail.
  std::vector<SavedBinding> list;
  for (int n = 0; n < 160; ++n) list.push_back(binding(n));
  EXPECT_TRUE(adapter_bindings_are_valid(list));
  list.push_back(binding(160));
  EXPECT_FALSE(adapter_bindings_are_valid(list));
  // One adapter may be bound once under each of two backends. Repeating both the backend and the
  // selector is what makes a duplicate.
  auto same_selector = binding(1);
  same_selector.backend = "native-direct2d";
  EXPECT_TRUE(adapter_bindings_are_valid(std::vector{binding(1), same_selector}));
  EXPECT_FALSE(adapter_bindings_are_valid(std::vector{binding(1), binding(1)}));
  // Each change below starts from a fresh valid binding, so a single field causes the rejection: a
  // key of 63 characters, an unknown kind, then a backend that cannot be bound.
  auto bad = binding(1);
  bad.deviceKey.pop_back();
  EXPECT_FALSE(adapter_bindings_are_valid(std::vector{bad}));
  bad = binding(1);
  bad.adapterKind = "gpu";
  EXPECT_FALSE(adapter_bindings_are_valid(std::vector{bad}));
  bad = binding(1);
  bad.backend = "dx12";
  EXPECT_FALSE(adapter_bindings_are_valid(std::vector{bad}));
}

// Two adapters reported and one of them hardware keeps the counts consistent, so tests can break
// one other field at a time.
GraphicsAdapterDiscoveryRecord discovery(std::string backend) { return {std::move(backend), "available", {}, 2, 1}; }

TEST(DiscoveryRecords, ReadAndJudge) {
  // One record for each backend code is a full list. Adding "dx12" again must fail, since a
  // backend may appear only once.
  std::vector<GraphicsAdapterDiscoveryRecord> ten;
  for (GraphicsBackend b = 0; b < kBackendCount; ++b) ten.push_back(discovery(std::string(backend_name(b))));
  EXPECT_TRUE(are_valid_discovery_records(ten));
  ten.push_back(discovery("dx12"));
  EXPECT_FALSE(are_valid_discovery_records(ten));
  EXPECT_FALSE(are_valid_discovery_records(std::vector{discovery("vulkan"), discovery("vulkan")}));
  // Backend names are compared with case, so "Vulkan" is not a known backend.
  EXPECT_FALSE(are_valid_discovery_records(std::vector{discovery("Vulkan")}));
  // An outcome has 1 to 32 bytes. Dots and colons are refused here although an adapter selector
  // allows them. Hyphens pass, which lets a negative number follow "exit-".
  struct Case {
    std::string outcome;
    bool valid;
  } outcomes[] = {{std::string(32, 'o'), true},
                  {std::string(33, 'o'), false},
                  {"", false},
                  {"a.b", false},
                  {"a:b", false},
                  {"a b", false},
                  {"exit--1073741819", true}};
  for (const auto& o : outcomes) {
    auto r = discovery("gl");
    r.outcome = o.outcome;
    EXPECT_EQ(are_valid_discovery_records(std::vector{r}), o.valid) << o.outcome;
  }
  // The detail is optional text of at most 512 bytes, and a line break in it is refused.
  auto r = discovery("gl");
  r.detail = std::string(512, 'd');
  EXPECT_TRUE(are_valid_discovery_records(std::vector{r}));
  r.detail = std::string(513, 'd');
  EXPECT_FALSE(are_valid_discovery_records(std::vector{r}));
  r.detail = "a\nb";
  EXPECT_FALSE(are_valid_discovery_records(std::vector{r}));
  // The bad detail from the step above has to go first, or each row below would fail for that
  // reason and not for its counts.
  r.detail.reset();
  // At most 16 adapters may be reported, and the hardware count may not exceed the reported count:
  // 2 reported with 3 hardware fails, while none at all is fine.
  for (auto [reported, hardware, valid] :
       {std::tuple{16u, 16u, true}, {17u, 0u, false}, {2u, 3u, false}, {0u, 0u, true}}) {
    r.reportedAdapters = reported, r.hardwareAdapters = hardware;
    EXPECT_EQ(are_valid_discovery_records(std::vector{r}), valid) << reported << "/" << hardware;
  }
  // In the array form an absent detail is written as null to hold its position; in the object form
  // the key can simply be missing.
  auto read = parse_discovery_record(
      R"([["gl","available",null,1,1],{"backend":"dx12","outcome":"x","reportedAdapters":0,"hardwareAdapters":0}])");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE((*read)[0].detail.has_value());
  // The first row leaves the detail out of the array, so a number lands in its place. Counts must
  // be plain whole numbers, so both 1.0 and -1 are refused. A repeated key fails as well.
  for (const char* bad :
       {R"([["gl","available",1,1]])", R"([["gl","a",null,1.0,1]])", R"([["gl","a",null,-1,1]])",
        R"([{"backend":"gl","outcome":"a","outcome":"a","reportedAdapters":0,"hardwareAdapters":0}])"})
    EXPECT_FALSE(parse_discovery_record(bad).has_value()) << bad;
  // An absent detail is left out of the output altogether and not written as null.
  std::string written = json::to_json(discovery("gl")).value();
  EXPECT_EQ(written, R"({"backend":"gl","outcome":"available","reportedAdapters":2,"hardwareAdapters":1})");
}

// One sample and no report make this a valid baseline attempt, which the tests below then alter.
GraphicsCalibrationAttemptRecord baseline(std::string selector = "dxgi-luid-0000000000001234") {
  return {"dx12", std::move(selector), "discrete", 1, "confirmed", std::nullopt};
}

TEST(AttemptRecords, ReadWriteAndJudge) {
  // The report may be null in the object form or dropped from the end of the array form. Leading
  // white space is accepted.
  auto read = parse_calibration_attempt(
      R"( [{"backend":"dx12","adapterSelector":"a","adapterKind":"cpu","sampleCount":1,"outcome":"x","report":null},)"
      R"(["gl","b","other",2,"y"]])");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_FALSE((*read)[0].report || (*read)[1].report);
  // 4294967296 is 2 to the power of 32, one more than a 32-bit count can hold. 1.0 and 1e0 equal
  // one but are not written as integers, so they are refused like the negative value.
  for (const char* bad :
       {R"([["gl","b","other",2]])", R"([["gl","b","other",2,"y",null,1]])", R"([["gl","b","other",4294967296,"y"]])",
        R"([["gl","b","other",-1,"y"]])", R"([["gl","b","other",1.0,"y"]])", R"([["gl","b","other",1e0,"y"]])",
        R"([{"backend":"dx12","adapterSelector":"a","adapterKind":"cpu","sampleCount":1,"outcome":"x","x":1}])", "{}"})
    EXPECT_FALSE(parse_calibration_attempt(bad).has_value()) << bad;

  // This record carries a report in memory to show that the journal writer leaves it out: the
  // expected text has five keys for it, the same as for the record without one.
  auto with_report = baseline();
  with_report.report = test::qualified_report();
  std::vector<GraphicsCalibrationAttemptRecord> list = {with_report, baseline("b")};
  // The writer appends a member to an object that the caller has opened and will close. The text
  // has no closing brace yet, and the caller adds it after the last list.
  std::string out = "{\"schemaVersion\":1";
  write_journal_attempts(out, "attempts", list);
  write_journal_attempts(out, "aaAttempts", {});
  out += "}";
  EXPECT_EQ(
      out, R"({"schemaVersion":1,"attempts":[{"backend":"dx12","adapterSelector":"dxgi-luid-0000000000001234",)"
           R"("adapterKind":"discrete","sampleCount":1,"outcome":"confirmed"},{"backend":"dx12","adapterSelector":"b",)"
           R"("adapterKind":"discrete","sampleCount":1,"outcome":"confirmed"}],"aaAttempts":[]})");
  // Right after the opening brace no comma is written, whereas the lists above each got one. The
  // writer decides from the text already there.
  std::string bare = "{";
  write_journal_attempts(bare, "attempts", {});
  EXPECT_EQ(bare, R"({"attempts":[])");
  auto value = json::parse(out).value();
  auto back = parse_calibration_attempt(
      R"([{"backend":"dx12","adapterSelector":"dxgi-luid-0000000000001234","adapterKind":"discrete","sampleCount":1,"outcome":"confirmed"}])");
  ASSERT_TRUE(back.has_value());
  // The report is not stored, so it must be cleared before the record read back can compare equal.
  with_report.report.reset();
  EXPECT_EQ((*back)[0], with_report);
  EXPECT_EQ(value.if_object()->find("attempts")->if_array()->front().if_object()->size(), 5u);

  EXPECT_TRUE(baseline_attempts_are_valid({}));
  EXPECT_TRUE(aa_attempts_are_valid({}));
  // Outcomes here may have up to 32 bytes and, unlike in discovery records, may be empty.
  auto a = baseline();
  a.outcome = std::string(32, 'o');
  EXPECT_TRUE(baseline_attempts_are_valid(std::vector{a}));
  a.outcome += "o";
  EXPECT_FALSE(baseline_attempts_are_valid(std::vector{a}));
  a.outcome = "";
  EXPECT_TRUE(baseline_attempts_are_valid(std::vector{a}));
  for (const char* selector : {"", "a/b", "a b"})
    EXPECT_FALSE(baseline_attempts_are_valid(std::vector{baseline(selector)}));
  EXPECT_TRUE(baseline_attempts_are_valid(std::vector{baseline(std::string(160, 's'))}));
  EXPECT_FALSE(baseline_attempts_are_valid(std::vector{baseline(std::string(161, 's'))}));
  a = baseline();
  // The first record is valid and the second has a backend in the wrong case; one bad record is
  // enough to fail the list.
  a.backend = "DX12";
  EXPECT_FALSE(baseline_attempts_are_valid(std::vector{baseline(), a}));
  // The two checks share no sample count: a baseline takes exactly 1, antialiasing attempts take 2
  // or 4, and 3 and 8 fit neither.
  for (uint32_t n : {1u, 2u, 3u, 4u, 8u}) {
    a = baseline();
    a.sampleCount = n;
    EXPECT_EQ(baseline_attempts_are_valid(std::vector{a}), n == 1) << n;
    EXPECT_EQ(aa_attempts_are_valid(std::vector{a}), n == 2 || n == 4) << n;
  }
  // At 30 bytes this outcome text stays within the 32-byte limit checked above, so a record
  // carrying it remains valid.
  EXPECT_EQ(kOutcomeInvalidReportAdapterDetails.size(), 30u);
}

// A valid entry from which each case below changes one field. Its confidence of 0.9 leaves room
// above the minimum.
GraphicsCalibrationHistoryEntry entry() {
  return {"native-d3d11", "dxgi-luid-0000000000001234", "discrete", "0123456789ABCDEF", 2, 0.9, "1.2.3+b_4", 1, 1000};
}

TEST(HistoryEntry, ReadJudgeAndAge) {
  // All nine positions are required: eight or ten values fail below. The confidence is written as
  // the integer 1 and must still read as a floating-point number.
  const char* nine = R"(["gl","a","other","0123456789abcdef",1,1,"b",1,5])";
  auto read = parse_calibration_history_entry(nine);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->confidence, 1.0);
  EXPECT_TRUE(is_valid_history_entry(**read));
  // As with device bindings, null is a successful read of "no entry", while the cut-off "nul"
  // below is an error.
  EXPECT_FALSE(parse_calibration_history_entry("null")->has_value());
  for (const char* bad :
       {R"(["gl","a","other","0123456789abcdef",1,1,"b",1])", R"(["gl","a","other","0123456789abcdef",1,1,"b",1,5,6])",
        "nul", "1", R"(["gl","a","other","0123456789abcdef",1,1,"b",4294967296,5])",
        R"(["gl","a","other","0123456789abcdef",1,1,"b",1,-1])"})
    EXPECT_FALSE(parse_calibration_history_entry(bad).has_value()) << bad;
  EXPECT_EQ(json::to_json(entry()).value(),
            R"({"backend":"native-d3d11","adapterSelector":"dxgi-luid-0000000000001234","adapterKind":"discrete",)"
            R"("adapterFingerprint":"0123456789ABCDEF","antialiasingSamples":2,"confidence":0.9,)"
            R"("confirmedByBuild":"1.2.3+b_4","observations":1,"updatedAtUnixMs":1000})");

  EXPECT_TRUE(is_valid_history_entry(entry()));
  auto e = entry();
  // 0.81 is a proper fraction but too low for a history entry, although profile evidence accepts
  // any confidence from 0 to 1. The upper bound is 1, so 1.01 fails too.
  e.confidence = 0.81;
  EXPECT_FALSE(is_valid_history_entry(e));
  e.confidence = 1.01;
  EXPECT_FALSE(is_valid_history_entry(e));
  e = entry();
  e.observations = 0;
  EXPECT_FALSE(is_valid_history_entry(e));
  e = entry();
  e.updatedAtUnixMs = 0;
  EXPECT_FALSE(is_valid_history_entry(e));
  e = entry();
  // 97 bytes is one more than kMaxGraphicsBuildIdBytes.
  e.confirmedByBuild = std::string(97, 'b');
  EXPECT_FALSE(is_valid_history_entry(e));
  e = entry();
  e.antialiasingSamples = 3;
  EXPECT_FALSE(is_valid_history_entry(e));

  e = entry();
  // The age limit is inclusive. An entry exactly kHistoryEntryMaxAgeMs old still counts as recent,
  // and one millisecond later it does not. A clock that reads earlier than the entry must not make
  // it look expired.
  e.updatedAtUnixMs = 10'000'000'000;
  EXPECT_TRUE(history_entry_is_recent(e, 10'000'000'000 + kHistoryEntryMaxAgeMs));
  EXPECT_FALSE(history_entry_is_recent(e, 10'000'000'001 + kHistoryEntryMaxAgeMs));
  EXPECT_TRUE(history_entry_is_recent(e, 5));  // from the future
  EXPECT_TRUE(history_entry_is_recent(e, 0));  // the clock before 1970
}

// Matches the profile that hardware() builds for the same backend and selector, kind included, so
// lookups succeed until a test changes one side.
GraphicsCalibratedProfileEvidence evidence(std::string backend = "dx12", std::string selector = "a") {
  return {std::move(backend), std::move(selector), "discrete", 1, 0.9, "0123456789abcdef", true, true};
}

GraphicsBootProfile hardware(GraphicsBackend backend, std::optional<std::string> selector) {
  GraphicsBootProfile p;
  p.backend = backend;
  p.adapterSelector = std::move(selector);
  p.adapterKind = "discrete";
  return p;
}

TEST(ProfileEvidence, Rules) {
  EXPECT_TRUE(is_valid_profile_evidence(evidence("dx12", std::string(160, 's'))));
  // "@" cannot be in a selector because profile keys use it to separate the backend from the
  // selector, as in "dx12@a".
  for (const char* selector : {"", "a@b", "a b"}) EXPECT_FALSE(is_valid_profile_evidence(evidence("dx12", selector)));
  EXPECT_FALSE(is_valid_profile_evidence(evidence("dx12", std::string(161, 's'))));
  auto e = evidence();
  e.adapterFingerprint = "0123456789ABCDEF";
  EXPECT_TRUE(is_valid_profile_evidence(e));
  // The fingerprint needs exactly 16 hex digits in either case. These have 15 digits, 17 digits,
  // and 16 characters ending in a "g".
  for (const char* fp : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg"}) {
    e.adapterFingerprint = fp;
    EXPECT_FALSE(is_valid_profile_evidence(e)) << fp;
  }
  e = evidence();
  // Negative zero compares equal to zero, so it passes the lower bound.
  for (double c : {0.0, 1.0, -0.0}) {
    e.confidence = c;
    EXPECT_TRUE(is_valid_profile_evidence(e)) << c;
  }
  // NaN is neither below 0 nor above 1, so a check that only looked for values outside the range
  // would let it through.
  for (double c : {std::nan(""), 1.0000001}) {
    e.confidence = c;
    EXPECT_FALSE(is_valid_profile_evidence(e)) << c;
  }
  e = evidence();
  for (uint32_t n : {0u, 3u, 8u}) {
    e.antialiasingSamples = n;
    EXPECT_FALSE(is_valid_profile_evidence(e)) << n;
  }
  e = evidence();
  // Evidence that users may not select is still a well-formed record; validity and selectability
  // are separate questions.
  e.userSelectable = false;
  EXPECT_TRUE(is_valid_profile_evidence(e));

  EXPECT_FALSE(boot_profile_from_evidence(evidence("DX12")).has_value());
  // The boot profile made from evidence is a hardware one with nothing disabled, and it takes over
  // the sample count.
  auto boot = boot_profile_from_evidence(evidence());
  ASSERT_TRUE(boot.has_value());
  EXPECT_TRUE(boot->disabledFeatures.empty() && !boot->software);
  EXPECT_EQ(boot->aaSamples, 1u);

  // Two entries for the same backend and selector are duplicates even when their adapter kinds
  // differ. A different selector makes them distinct.
  std::vector<GraphicsCalibratedProfileEvidence> twins = {evidence(), evidence()};
  twins[1].adapterKind = "integrated";
  EXPECT_TRUE(qualified_profiles_invalid_or_duplicate(twins));
  twins[1] = evidence("dx12", "b");
  EXPECT_FALSE(qualified_profiles_invalid_or_duplicate(twins));

  // The two key checks differ on "software": the general one reports it as invalid, the hardware
  // one does not, and contains_software_entry is what finds it.
  std::vector<std::string> software = {"software"};
  EXPECT_TRUE(has_invalid_profile_key(software));
  EXPECT_FALSE(has_invalid_hardware_profile_key(software));
  EXPECT_TRUE(contains_software_entry(software));
  std::vector<std::string> ids = {std::string(96, 'a') + "", "1+2-3.4_5"};
  EXPECT_FALSE(has_invalid_build_id(ids));
  for (const char* bad : {"", "a b"}) EXPECT_TRUE(has_invalid_build_id(std::vector<std::string>{bad}));
  EXPECT_TRUE(has_invalid_build_id(std::vector{std::string(97, 'a')}));
  EXPECT_TRUE(build_ids_contain(ids, "1+2-3.4_5"));
  EXPECT_TRUE(codes_include_software_fallback(std::vector<std::string>{"NRV-GFX-001", "NRV-GFX-206"}));

  std::vector<GraphicsCalibratedProfileEvidence> list = {evidence()};
  // An unknown selector matches no evidence; it does not act as a wildcard.
  EXPECT_FALSE(evidence_contains_adapter(list, kBackendDx12, std::nullopt));
  EXPECT_TRUE(evidence_contains_adapter(list, kBackendDx12, "a"));
  // The kind takes part in the baseline lookup, so a profile without one finds nothing even when
  // backend and selector match.
  auto no_kind = hardware(kBackendDx12, "a");
  no_kind.adapterKind.reset();
  EXPECT_EQ(find_baseline_evidence_for_profile(list, no_kind, "a"), nullptr);
  // The selector passed as an argument decides here, not the profile's own "x".
  // find_profile_evidence below has no such argument and goes by the profile.
  EXPECT_EQ(find_baseline_evidence_for_profile(list, hardware(kBackendDx12, "x"), "a"), &list[0]);
  EXPECT_EQ(find_profile_evidence(list, hardware(kBackendDx12, "a")), &list[0]);
  // The evidence covers the backend with all features on, so a profile with one feature disabled
  // is not covered by it.
  auto disabled = hardware(kBackendDx12, "a");
  disabled.disabledFeatures.insert(GraphicsFeature::fullscreen);
  EXPECT_EQ(find_profile_evidence(list, disabled), nullptr);

  GraphicsFunctionalProfile functional{1, "b", "dx12", "a", "discrete"};
  EXPECT_TRUE(functional_profile_has_selectable_evidence(list, functional));
  // Two statuses allow a match, and the backend and selector must then agree as well. A missing
  // selector, the status "none" or another backend each prevent it.
  EXPECT_TRUE(functional_profile_matches_route(kBackendDx12, "a", "current-route", functional));
  EXPECT_TRUE(functional_profile_matches_route(kBackendDx12, "a", "application-revalidation", functional));
  EXPECT_FALSE(functional_profile_matches_route(kBackendDx12, std::nullopt, "current-route", functional));
  EXPECT_FALSE(functional_profile_matches_route(kBackendDx12, "a", "none", functional));
  EXPECT_FALSE(functional_profile_matches_route(kBackendGl, "a", "current-route", functional));

  // A failed application counts only for a candidate whose decision made it the deciding one. This
  // one was not selected, so its failure is ignored until a deciding candidate joins it.
  GraphicsCandidateAudit not_selected{"dx12",     "0123456789abcdef", "discrete", "0123456789abcdef",
                                      "eligible", "not-selected",     "failed",   {}};
  EXPECT_FALSE(audits_have_failed_deciding_candidate(std::vector{not_selected}));
  auto selected = not_selected;
  selected.decision = "baseline-revalidation";
  EXPECT_TRUE(audits_have_failed_deciding_candidate(std::vector{not_selected, selected}));
}

TEST(ProfileEvidence, ProfileKeyMatches) {
  // The backend is set on purpose: the key "dx12" must still not match, because a software profile
  // answers only to "software".
  GraphicsBootProfile software;
  software.software = true;
  software.backend = kBackendDx12;
  auto dx12_a = hardware(kBackendDx12, "a"), dx12_b = hardware(kBackendDx12, "b"),
       dx12_none = hardware(kBackendDx12, std::nullopt), vulkan_a = hardware(kBackendVulkan, "a");
  // A key without a selector covers every adapter of that backend, including an unknown one. With
  // a selector it covers that adapter alone. A second "@" does not parse, so "dx12@a@b" is not
  // taken as adapter "a".
  struct Case {
    const char* key;
    const GraphicsBootProfile* profile;
    bool matches;
  } cases[] = {
      {"software", &software, true}, {"software", &dx12_a, false}, {"dx12", &dx12_a, true},
      {"dx12", &dx12_b, true},       {"dx12", &dx12_none, true},   {"dx12", &software, false},
      {"dx12@a", &dx12_a, true},     {"dx12@a", &dx12_b, false},   {"dx12@a", &vulkan_a, false},
      {"dx12@a@b", &dx12_a, false},  {"vulkan", &dx12_a, false},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_key_matches(c.key, *c.profile), c.matches) << c.key;
  auto odd = hardware(kBackendDx12, "a@b");  // formats to a key that does not parse
  EXPECT_TRUE(profile_key_matches("dx12@a@b", odd));
}

// The evidence and the audit agree on build, backend, adapter, kind and fingerprint. The tests
// break one of these links at a time and rebuild the marker in between.
GraphicsSetupMarker marker_with_audit() {
  GraphicsSetupMarker m;
  m.schemaVersion = 2;
  m.selectedBuildId = "b1";
  m.selectionState = "measured";
  m.qualifiedProfiles = {evidence()};
  GraphicsSelectionAudit audit{1, "b1", "none", std::nullopt, {}};
  audit.candidates.push_back({"dx12",
                              adapter_key("dx12", "a"),
                              "discrete",
                              "0123456789abcdef",
                              "eligible",
                              "selected",
                              "not-run",
                              {"NRV-GFX-206"}});
  m.selectionAudit = audit;
  return m;
}

TEST(ProfileEvidence, AuditAndSavedChoice) {
  auto m = marker_with_audit();
  auto profile = hardware(kBackendDx12, "a");
  EXPECT_TRUE(is_valid_selection_audit(*m.selectionAudit));
  EXPECT_NE(find_candidate_audit(m, profile), nullptr);
  EXPECT_TRUE(profile_has_eligible_candidate(m, "b1", profile));
  // The audit was made for "b1", so it says nothing about what is eligible under another build.
  EXPECT_FALSE(profile_has_eligible_candidate(m, "b2", profile));
  SavedChoice choice{
      1, 11, "b1", std::nullopt, "dx12", "a", "discrete", "0123456789abcdef", "0123456789abcdef", "calibration"};
  // The first offer is the wrong adapter, so the search has to go past it and return a pointer
  // into this vector.
  std::vector<GraphicsBootProfile> offered = {hardware(kBackendDx12, "b"), profile};
  EXPECT_EQ(find_saved_choice_profile(offered, choice, m), &offered[1]);
  m.selectionAudit->candidates[0].application = "failed";
  EXPECT_EQ(find_saved_choice_profile(offered, choice, m), nullptr);
  m = marker_with_audit();
  // The bare key covers every dx12 adapter, so an interruption recorded this way also blocks the
  // saved choice for "a".
  m.interruptedApplicationProfiles = {"dx12"};
  EXPECT_EQ(find_saved_choice_profile(offered, choice, m), nullptr);
  m = marker_with_audit();
  // The audit is unchanged here; the selection state alone takes the eligibility away.
  m.selectionState = "adapter-refresh";
  EXPECT_FALSE(profile_has_eligible_candidate(m, "b1", profile));
  m = marker_with_audit();
  // One unaccepted code makes the whole audit invalid, so find_candidate_audit returns nothing.
  // find_audit_by_adapter_key only searches the list it is given and still finds the record.
  m.selectionAudit->candidates[0].codes.push_back("NRV-GFX-999");
  EXPECT_FALSE(is_valid_selection_audit(*m.selectionAudit));
  EXPECT_EQ(find_candidate_audit(m, profile), nullptr);
  EXPECT_EQ(find_audit_by_adapter_key(m.selectionAudit->candidates, "dx12", adapter_key("dx12", "a")),
            &m.selectionAudit->candidates[0]);
}

// Binary mode keeps line breaks as they are, so the size limits below are tested to the exact
// byte. The stream closes on return, before the file is read.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The build id serves as a label that tells the test which of the two files was read.
std::string marker_text(uint32_t schema, const std::string& build) {
  GraphicsSetupMarker m;
  m.schemaVersion = schema;
  m.calibrationVersion = 11;
  m.selectedBuildId = build;
  m.selectedBackend = "dx12";
  return json::to_json(m).value();
}

TEST(SetupMarkerFile, ReadWithBackup) {
  platform::test::TempDir dir;
  auto main = dir / "graphics-setup.json";
  auto backup = dir / "graphics-setup.bak";
  EXPECT_FALSE(read_setup_marker_with_backup(main).has_value());  // both absent
  // Only the backup exists, so it is used. White space after the JSON is accepted.
  write_file(backup, marker_text(2, "backup") + " \r\n\t");
  auto read = read_setup_marker_with_backup(main);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->selectedBuildId, "backup");

  std::string big = marker_text(2, "main");
  // Padding with spaces keeps the JSON valid while making the file one byte too large, so size is
  // the only reason to fall back. Removing one space reaches the limit exactly, and the main file
  // wins again.
  big.append(kMaxSetupMarkerBytes + 1 - big.size(), ' ');
  write_file(main, big);
  EXPECT_FALSE(read_setup_marker_file(main).has_value());
  EXPECT_EQ(read_setup_marker_with_backup(main)->selectedBuildId, "backup");
  big.pop_back();
  write_file(main, big);
  EXPECT_EQ(read_setup_marker_with_backup(main)->selectedBuildId, "main");

  // A main file with the older schema is still usable and is not passed over for the newer backup.
  write_file(main, marker_text(1, "old-schema"));
  EXPECT_EQ(read_setup_marker_with_backup(main)->selectedBuildId, "old-schema");

  // Both files are now unusable, the main one through text after the JSON and the backup through
  // an unknown key, so the result is empty.
  write_file(main, marker_text(2, "x") + "x");
  write_file(backup, "{\"unknownKey\":1}");
  EXPECT_FALSE(read_setup_marker_with_backup(main).has_value());
}

TEST(SelectionAudit, ApplicationRevalidationProfile) {
  const GraphicsFunctionalProfile functional{1, "b1", "native-d3d11", "dxgi-luid-00000000000000aa", "integrated"};
  auto expected = hardware(kBackendNativeD3d11, "dxgi-luid-00000000000000aa");
  // hardware() sets "discrete", so the kind has to be replaced before the whole profiles are
  // compared.
  expected.adapterKind = "integrated";
  auto got = application_revalidation_profile(functional, "application-revalidation");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, expected);
  EXPECT_TRUE(got->disabledFeatures.empty());
  EXPECT_EQ(got->aaSamples, 1u);
  EXPECT_FALSE(got->software);

  // The status must match exactly, including case and spaces. "current-route" is a real status
  // that also matches a route, but it yields no profile here.
  for (const char* status : {"current-route", "none", "Application-revalidation", "application-revalidation ", ""})
    EXPECT_FALSE(application_revalidation_profile(functional, status).has_value()) << status;
  EXPECT_FALSE(application_revalidation_profile(std::nullopt, "application-revalidation").has_value());
  // "software" is not a backend name, so it fails in the same way as a misspelled or empty one.
  for (const char* backend : {"Native-d3d11", "software", ""}) {
    auto unknown = functional;
    unknown.backend = backend;
    EXPECT_FALSE(application_revalidation_profile(unknown, "application-revalidation").has_value()) << backend;
  }
  // Only the backend is checked; an empty selector or kind stays absent.
  auto bare = functional;
  bare.adapterSelector.clear();
  bare.adapterKind.clear();
  got = application_revalidation_profile(bare, "application-revalidation");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->backend, kBackendNativeD3d11);
  EXPECT_FALSE(got->adapterSelector.has_value());
  EXPECT_FALSE(got->adapterKind.has_value());
}

TEST(AdapterRecords, CollectByDeviceKey) {
  auto keyed = [](int n, std::string key) {
    auto b = binding(n);
    b.deviceKey = std::move(key);
    return b;
  };
  const std::string lower(64, 'a'), upper(64, 'A');
  // The last key begins with the wanted 64 characters but has one more, so comparing only a prefix
  // would wrongly collect it.
  const std::vector<SavedBinding> list = {keyed(1, lower), keyed(2, upper), keyed(3, lower), keyed(4, lower + "0")};
  auto found = collect_records_with_key(list, lower);
  ASSERT_EQ(found.size(), 2u);
  // The results point into the list and keep its order, so they are valid only as long as the list
  // is.
  EXPECT_EQ(found[0], &list[0]);
  EXPECT_EQ(found[1], &list[2]);
  found = collect_records_with_key(list, upper);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], &list[1]);
  // An empty key collects nothing.
  EXPECT_TRUE(collect_records_with_key(list, "").empty());
  EXPECT_TRUE(collect_records_with_key({}, lower).empty());
}

}  // namespace
}  // namespace norva::launcher
