/*
 * Checks the startup context in four parts: the validation rules one change at a time, the JSON
 * form and its strict reader, the process-wide copy with its setters, and the attaching to event
 * data. Most expectations start from the unknown context and apply a small change, so a failure
 * points to the field involved. The tests of the shared copy use a fixture that resets it before
 * and after each test, because a stored context or a broken mark would otherwise carry over.
 */
#include "diagnostics/src/startup.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva/build_config.h"

namespace norva::diagnostics {
namespace {

using Change = std::function<void(StartupContext&)>;

// Each row applies one change to a fresh unknown context, which is valid by itself, so a refusal
// can only come from that change.
TEST(StartupContextValidation, Table) {
  struct Case {
    const char* what;
    Change change;
    bool valid;
  };
  // The full vocabulary, and so the longest list that can pass: every id once.
  const std::vector<std::string> ten(kGraphicsBackendIds.begin(), kGraphicsBackendIds.end());
  // Limits are tested from both sides: calibration 1 and 1000 pass while 0 and 1001 fail, and a
  // build id of 126 letters plus two signs makes 128 characters, with 129 refused.
  const Case cases[] = {
      {"unknown context", [](StartupContext&) {}, true},
      {"schema 2", [](StartupContext& c) { c.schemaVersion = 2; }, false},
      {"software false, reason unknown", [](StartupContext& c) { c.requestedSoftware = false; }, false},
      {"software false, not requested",
       [](StartupContext& c) {
         // False is valid only together with "not-requested"; the row above leaves the reason at
         // "unknown" and is refused.
         c.requestedSoftware = false;
         c.softwareReason = "not-requested";
       },
       true},
      {"software true, not requested",
       [](StartupContext& c) {
         c.requestedSoftware = true;
         c.softwareReason = "not-requested";
       },
       false},
      {"software true, recovery",
       [](StartupContext& c) {
         // A true request needs some reason other than "not-requested", which the row above shows
         // being refused.
         c.requestedSoftware = true;
         c.softwareReason = "hardware-recovery";
       },
       true},
      {"software absent, not requested", [](StartupContext& c) { c.softwareReason = "not-requested"; }, true},
      {"calibration 0", [](StartupContext& c) { c.launcherCalibrationVersion = 0; }, false},
      {"calibration 1", [](StartupContext& c) { c.launcherCalibrationVersion = 1; }, true},
      {"calibration 1000", [](StartupContext& c) { c.launcherCalibrationVersion = 1000; }, true},
      {"calibration 1001", [](StartupContext& c) { c.launcherCalibrationVersion = 1001; }, false},
      {"package calibration 1001", [](StartupContext& c) { c.packageCalibrationVersion = 1001; }, false},
      {"build id of 128", [](StartupContext& c) { c.launcherBuildId = std::string(126, 'a') + "._"; }, true},
      {"build id of 129", [](StartupContext& c) { c.launcherBuildId = std::string(129, 'a'); }, false},
      {"empty build id", [](StartupContext& c) { c.launcherBuildId = ""; }, false},
      {"build id with +", [](StartupContext& c) { c.launcherBuildId = "1.0+x"; }, false},
      {"build id with blank", [](StartupContext& c) { c.launcherBuildId = "1.0 x"; }, false},
      {"ten backends", [ten](StartupContext& c) { c.availableBackends = ten; }, true},
      {"eleven backends",
       [ten](StartupContext& c) {
         c.availableBackends = ten;
         // The added id is a known one, but it makes the list both longer than the vocabulary and
         // repetitive. The size check refuses it before the entries are looked at.
         c.availableBackends->push_back("gl");
       },
       false},
      {"repeated backend",
       [](StartupContext& c) {
         // Three known ids stay well under the size limit, so only the search for an earlier equal
         // entry can refuse this list.
         c.availableBackends = {{"gl", "dx12", "gl"}};
       },
       false},
      {"backend in capitals", [](StartupContext& c) { c.availableBackends = {{"DX12"}}; }, false},
      {"no backends", [](StartupContext& c) { c.availableBackends = std::vector<std::string>{}; }, true},
      {"requested backend", [](StartupContext& c) { c.requestedBackend = "dx11-fl10_0"; }, true},
      {"unknown requested backend", [](StartupContext& c) { c.requestedBackend = "d3d11"; }, false},
      {"launch kind in capitals", [](StartupContext& c) { c.launchKind = "Normal"; }, false},
      {"first install", [](StartupContext& c) { c.launchKind = "first-install"; }, true},
      {"maintenance", [](StartupContext& c) { c.launcherMaintenance = "skipped"; }, false},
      {"contract", [](StartupContext& c) { c.packageContract = "compatible "; }, false},
      {"selection", [](StartupContext& c) { c.selectionReason = "manual-selection"; }, true},
      {"selection unknown value", [](StartupContext& c) { c.selectionReason = "manual"; }, false},
      {"supervised is free", [](StartupContext& c) { c.supervised = true; }, true},
  };
  for (const Case& c : cases) {
    StartupContext context = unknown_startup_context();
    c.change(context);
    // The row's text is printed on failure, since all rows share this one line.
    EXPECT_EQ(validate_startup_context(context), c.valid) << c.what;
  }
}

// Covers the exact text written, a round trip through the reader, the keys that may be left out
// and the inputs the reader refuses.
TEST(StartupContextJson, WritesEveryKeyAndReadsStrictly) {
  // The text already in the buffer must survive, which shows that the writer appends and does not
  // replace.
  std::string out = "x=";
  write_startup_context_json(unknown_startup_context(), out);
  EXPECT_EQ(out,
            "x={\"schemaVersion\":1,\"launcherBuildId\":null,\"launcherCalibrationVersion\":null,"
            "\"packageCalibrationVersion\":null,\"supervised\":false,\"launchKind\":\"unknown\","
            "\"launcherMaintenance\":\"unknown\",\"packageContract\":\"unknown\",\"availableBackends\":null,"
            "\"requestedBackend\":null,\"requestedSoftware\":null,\"selectionReason\":\"unknown\","
            "\"softwareReason\":\"unknown\"}");

  StartupContext full = unknown_startup_context();
  // The quote inside the id has to be escaped on writing and restored on reading for the round
  // trip to match.
  full.launcherBuildId = "b\"1";
  full.launcherCalibrationVersion = 11;
  full.availableBackends = {{"gl", "dx12"}};
  full.requestedSoftware = true;
  std::string text;
  write_startup_context_json(full, text);
  auto back = read_optional_startup_context(*json::parse(text));
  // Two checks in one: the read succeeded, and it gave a context and not the empty result that
  // null gives.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, full);

  // A fragment without braces and without softwareReason, so each text below can close it in its
  // own way. The launch kind is a word the validator would refuse, which shows that the reader
  // does not check it.
  const char* kRequired =
      R"("schemaVersion":1,"supervised":false,"launchKind":"sideways","launcherMaintenance":"unknown",)"
      R"("packageContract":"unknown","selectionReason":"unknown")";
  auto minimal =
      read_optional_startup_context(*json::parse(std::string("{") + kRequired + ",\"softwareReason\":\"x\"}"));
  ASSERT_TRUE(minimal && *minimal) << "optional keys may be left out; values are not checked by the reader";
  EXPECT_EQ((*minimal)->launchKind, "sideways");
  // Null is no error: the outer result holds a value and the optional inside it is empty.
  auto none = read_optional_startup_context(json::Value(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Among the refused inputs are a missing required key, an unknown key, a key given twice, 1.0
  // where an integer is expected and a value that is no object. The texts are meant to parse, as
  // the parse result is used unchecked, so the refusal has to come from reading the record.
  for (std::string refused :
       {std::string("{") + kRequired + "}", std::string("{") + kRequired + R"(,"softwareReason":"x","extra":1})",
        std::string("{") + kRequired + R"(,"softwareReason":"x","launchKind":"normal"})",
        std::string("{") + kRequired + R"(,"softwareReason":"x","launcherCalibrationVersion":1.0})",
        std::string("{") + kRequired + R"(,"softwareReason":"x","schemaVersion":256})", std::string("\"context\"")}) {
    EXPECT_FALSE(read_optional_startup_context(*json::parse(refused))) << refused;
  }
}

// The context belongs to the process and not to a test. Resetting on both sides also clears the
// broken mark, which no ordinary setter can undo.
class StartupSnapshot : public ::testing::Test {
 protected:
  void SetUp() override { test_hooks::reset_startup_context(); }
  void TearDown() override { test_hooks::reset_startup_context(); }
};

// Before any change the snapshot is empty, not an unknown context; a single setter is enough to
// create one with all other fields at their defaults.
TEST_F(StartupSnapshot, StartsEmptyAndTheFirstChangeStartsFromTheUnknownContext) {
  EXPECT_FALSE(startup_context_snapshot());
  set_startup_maintenance_checked();
  StartupContext expected = unknown_startup_context();
  expected.launcherMaintenance = "checked";
  EXPECT_EQ(startup_context_snapshot(), expected);
}

// Calls the setters in a row on one stored context, so each check also shows that the previous
// value was replaced.
TEST_F(StartupSnapshot, SeedAndSetters) {
  seed_startup_context(true);
  auto seeded = startup_context_snapshot();
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->launchKind, "repair");
  EXPECT_EQ(seeded->launcherCalibrationVersion, 11u);
  EXPECT_EQ(seeded->launcherBuildId, std::string(config::kLauncherBuildIdentity));

  seed_startup_context(false);
  EXPECT_EQ(startup_context_snapshot()->launchKind, "normal");
  set_startup_launch_update();
  EXPECT_EQ(startup_context_snapshot()->launchKind, "update");
  set_startup_launch_first_install();
  EXPECT_EQ(startup_context_snapshot()->launchKind, "first-install");
  set_startup_maintenance_deferred();
  EXPECT_EQ(startup_context_snapshot()->launcherMaintenance, "deferred");
  // The build id from the seed is still there after three further setters, as each of them touches
  // only its own field.
  EXPECT_EQ(startup_context_snapshot()->launcherBuildId, std::string(config::kLauncherBuildIdentity));
}

TEST_F(StartupSnapshot, SelectionSetters) {
  set_startup_selection_saved_profile();
  StartupContext expected = unknown_startup_context();
  expected.selectionReason = "saved-profile";
  EXPECT_EQ(startup_context_snapshot(), expected) << "nothing stored: the unknown context plus the change";

  // Only the exact word "manual" selects the manual reason; another case, a trailing blank and an
  // empty mode fall back to "saved-profile".
  const std::pair<std::string_view, std::string_view> modes[] = {
      {"manual", "manual-selection"}, {"Manual", "saved-profile"}, {"manual ", "saved-profile"}, {"", "saved-profile"}};
  for (auto [mode, reason] : modes) {
    // Puts a different reason in place before each mode. Without it, a call that did nothing could
    // pass on the "saved-profile" left by the round before.
    set_startup_selection_recovery();
    set_startup_selection_from_mode(mode);
    EXPECT_EQ(startup_context_snapshot()->selectionReason, reason) << "mode '" << mode << "'";
  }
  set_startup_selection_calibration();
  EXPECT_EQ(startup_context_snapshot()->selectionReason, "calibration");
  set_startup_selection_manual();
  EXPECT_EQ(startup_context_snapshot()->selectionReason, "manual-selection");
}

TEST_F(StartupSnapshot, RollbackClearsTheRequestAndKeepsTheRest) {
  seed_startup_context(false);
  // Gives non-default values to the fields a rollback keeps and to those it clears, so both
  // effects can be seen. The combination must itself be valid, here true with "hardware-recovery",
  // or nothing of it would be stored.
  update_startup_context([](StartupContext& c) {
    c.availableBackends = {{"dx12", "gl"}};
    c.packageContract = "compatible";
    c.packageCalibrationVersion = 11;
    c.launcherMaintenance = "checked";
    c.supervised = true;
    c.requestedBackend = "dx12";
    c.requestedSoftware = true;
    c.softwareReason = "hardware-recovery";
  });
  // Taken before the rollback and then edited by hand, so the final comparison also covers the
  // fields the rollback must leave alone.
  StartupContext expected = *startup_context_snapshot();
  set_startup_launch_rollback();
  expected.launchKind = "rollback";
  expected.selectionReason = "saved-profile";
  expected.supervised = false;
  expected.requestedBackend.reset();
  expected.requestedSoftware.reset();
  expected.softwareReason = "unknown";
  EXPECT_EQ(startup_context_snapshot(), expected);
}

TEST_F(StartupSnapshot, RefusedOrFailedChangesLeaveTheStoredContext) {
  set_startup_launch_update();
  auto before = startup_context_snapshot();
  // The launch kind alone would be accepted. It is lost with the invalid request, because a change
  // is stored whole or not at all.
  update_startup_context([](StartupContext& c) {
    c.launchKind = "normal";
    c.requestedSoftware = false;  // with "unknown" as the reason: invalid
  });
  EXPECT_EQ(startup_context_snapshot(), before);

  auto copy = startup_context_snapshot();
  update_startup_context([](StartupContext& c) { c.launchKind = "repair"; });
  EXPECT_EQ(copy->launchKind, "update") << "a copy taken earlier does not change";

  // The exception is caught inside the update, so this call returns normally and the failure shows
  // only in the empty snapshot.
  update_startup_context([](StartupContext&) { throw std::runtime_error("interrupted"); });
  EXPECT_FALSE(startup_context_snapshot()) << "a failed holder leaves the context broken";
  // A change that would be valid is ignored once the mark is set; it neither stores anything nor
  // clears the mark.
  set_startup_launch_update();
  EXPECT_FALSE(startup_context_snapshot());
}

// Attaching depends on three conditions: the kind, the data being an object and a context being
// present. The last checks each break one of them and expect the data back unchanged.
TEST(StartupAttach, OnlyObjectsOfRuntimeErrorAndBootGainTheContext) {
  StartupContext context = unknown_startup_context();
  context.availableBackends = {{"gl"}};
  json::Object data;
  // An entry of the same name is already there, so the expected text shows that attaching replaces
  // it. The keys are also set out of order, while the output lists them alphabetically.
  data.set("startup", "old");
  data.set("zeta", 1);
  data.set("alpha", 2);
  json::Value attached = attach_startup_context("boot", json::Value(data), context);
  // The attached context is sorted by key as well, unlike write_startup_context_json, which keeps
  // the declaration order.
  std::string out;
  json::write_value(out, attached);
  EXPECT_EQ(out,
            "{\"alpha\":2,\"startup\":{\"availableBackends\":[\"gl\"],\"launchKind\":\"unknown\","
            "\"launcherBuildId\":null,\"launcherCalibrationVersion\":null,\"launcherMaintenance\":\"unknown\","
            "\"packageCalibrationVersion\":null,\"packageContract\":\"unknown\",\"requestedBackend\":null,"
            "\"requestedSoftware\":null,\"schemaVersion\":1,\"selectionReason\":\"unknown\","
            "\"softwareReason\":\"unknown\",\"supervised\":false},\"zeta\":1}");
  EXPECT_NE(attach_startup_context("runtime-error", json::Value(data), context), json::Value(data));

  EXPECT_EQ(attach_startup_context("calibration", json::Value(data), context), json::Value(data));
  // The kind is compared with its case, so "Boot" does not count as "boot".
  EXPECT_EQ(attach_startup_context("Boot", json::Value(data), context), json::Value(data));
  EXPECT_EQ(attach_startup_context("boot", json::Value(data), std::nullopt), json::Value(data));
  // The kind and the context would both qualify here; only the array in place of an object keeps
  // the context out.
  json::Value array(json::Array{json::Value(1)});
  EXPECT_EQ(attach_startup_context("boot", array, context), array);
}

}  // namespace
}  // namespace norva::diagnostics
