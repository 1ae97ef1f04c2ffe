/*
 * Pins down the decision rules for ended attempts with hand-built records and outcomes, without
 * starting a process or reading a log. Tables cover the classification with a readable and an
 * unreadable log, and single checks cover the order of reasons and the fallback codes. The event
 * tests compare the full JSON text, so a renamed key, a missing null or a changed key order fails
 * them.
 */
#include "launcher/src/boot/boot_attempt_outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norva::launcher {
namespace {

using Kind = BootAttemptOutcomeKind;
using Class = EndedAttemptClass;

// Build and process are fixed because the functions under test here do not compare them; only
// schema, stage and reason steer the results.
std::optional<ClientBootStageRecord> record(uint32_t schema, std::string stage,
                                            std::optional<std::string> reason = std::nullopt) {
  ClientBootStageRecord r;
  r.schemaVersion = schema;
  r.buildId = "build-7";
  r.processId = 42;
  r.stage = std::move(stage);
  r.reason = std::move(reason);
  return r;
}

// Serializes the whole object so that key order and nulls are compared too, which a lookup of
// single fields would miss.
std::string text(const json::Object& data) {
  std::string out;
  json::write_value(out, json::Value(data));
  return out;
}

// Each row isolates one rule by changing little from a neighbouring row, so a reordered check in
// the classifier shows up as a specific failing pair.
TEST(EndedAttemptClassification, FirstRuleThatApplies) {
  struct Case {
    std::optional<ClientBootStageRecord> last;
    BootAttemptOutcome outcome;
    bool newBuild;
    Class expected;
  };
  // The opening rows pair schema 3 with schema 2 for the same stage or reason. For
  // "initialization-failed" with exit code 0, schema 3 gives failure, while schema 2 falls through
  // to the stage table and gives incomplete. The closing rows show that an unlisted stage, even
  // one that differs only in a capital letter, counts as a failure despite a clean exit.
  const Case cases[] = {
      {record(3, "application_cancelled"), {Kind::timeout, std::nullopt}, false, Class::cancelled},
      {record(2, "application_cancelled"), {Kind::timeout, std::nullopt}, false, Class::failure},
      {record(3, "launch_requested", "initialization-failed"), {Kind::unexpected_exit, 0}, false, Class::failure},
      {record(2, "launch_requested", "initialization-failed"), {Kind::unexpected_exit, 0}, false, Class::incomplete},
      {record(3, "baseline_pending"), {Kind::supervision_error, std::nullopt}, false, Class::incomplete},
      {std::nullopt, {Kind::timeout, std::nullopt}, false, Class::incomplete},
      {std::nullopt, {Kind::unexpected_exit, 3}, false, Class::incomplete},
      // A new build that crashes, hangs or is lost before any graphics measurement fails as a
      // build, so it can be rolled back; so does a clean exit before it wrote any stage (no window
      // showed, so no player closed it). A clean exit after a stage and a cancel do not.
      {std::nullopt, {Kind::timeout, std::nullopt}, true, Class::build_failure},
      {std::nullopt, {Kind::unexpected_exit, 3}, true, Class::build_failure},
      {std::nullopt, {Kind::unexpected_exit, -1073741819}, true, Class::build_failure},
      {std::nullopt, {Kind::unexpected_exit, 0}, true, Class::build_failure},
      {std::nullopt, {Kind::supervision_error, std::nullopt}, true, Class::build_failure},
      {record(3, "baseline_pending"), {Kind::supervision_error, std::nullopt}, true, Class::build_failure},
      {record(1, "window_ready"), {Kind::unexpected_exit, 101}, true, Class::build_failure},
      {record(1, "application_frame_pending"), {Kind::timeout, std::nullopt}, true, Class::build_failure},
      {record(1, "window_ready"), {Kind::unexpected_exit, 0}, true, Class::incomplete},
      {record(1, "feature_fullscreen_confirmed"), {Kind::unexpected_exit, 0}, true, Class::incomplete},
      {record(3, "application_cancelled"), {Kind::unexpected_exit, 3}, true, Class::cancelled},
      // A graphics failure of a new build still goes through the retries of other profiles.
      {record(1, "baseline_pending"), {Kind::timeout, std::nullopt}, true, Class::failure},
      {record(1, "feature_fullscreen_confirmed"), {Kind::unexpected_exit, 0}, false, Class::incomplete},
      {record(1, "feature_fullscreen_confirmed"), {Kind::unexpected_exit, 1}, false, Class::failure},
      {record(1, "baseline_pending"), {Kind::timeout, std::nullopt}, false, Class::failure},
      {record(1, "window_ready"), {Kind::unexpected_exit, 0}, false, Class::incomplete},
      {record(1, "application_frame_pending"), {Kind::timeout, std::nullopt}, false, Class::incomplete},
      {record(1, "hardware_renderer_unplayable"), {Kind::unexpected_exit, 0}, false, Class::failure},
      {record(1, "Baseline_pending"), {Kind::unexpected_exit, 0}, false, Class::failure},
  };
  // These rows all run with the log read as a whole, so a missing record really means that the
  // client wrote none.
  for (const Case& c : cases) {
    // The stage, outcome and code are printed because the loop shares one source line; 999 stands
    // for an attempt without an exit code.
    EXPECT_EQ(classify_ended_attempt(c.last, c.outcome, c.newBuild, true), c.expected)
        << (c.last ? c.last->stage : "no record") << " " << outcome_name(c.outcome.kind) << " "
        << c.outcome.exitCode.value_or(999);
  }
  // A stage log that could not be read as a whole (too large, not UTF-8) may hide the record of a
  // window the player closed: a clean exit only interrupts the boot then. Any other early end still
  // fails the new build.
  const Case unread[] = {
      {std::nullopt, {Kind::unexpected_exit, 0}, true, Class::incomplete},
      {std::nullopt, {Kind::unexpected_exit, 3}, true, Class::build_failure},
      {std::nullopt, {Kind::timeout, std::nullopt}, true, Class::build_failure},
      {std::nullopt, {Kind::unexpected_exit, 0}, false, Class::incomplete},
  };
  // Only the clean exit of a new build changes compared with the readable log: build failure
  // there, incomplete here.
  for (const Case& c : unread) {
    EXPECT_EQ(classify_ended_attempt(c.last, c.outcome, c.newBuild, false), c.expected)
        << "log unread, " << outcome_name(c.outcome.kind) << " " << c.outcome.exitCode.value_or(999);
  }
}

// The same panic signature is passed to most checks, so each shows whether a better source hides
// it or whether it is used.
TEST(EndedAttemptClassification, Reasons) {
  const std::optional<std::string> panic = "panic-observed-v1-c-0000000000000001-2-3";
  // A cancel wins even though the record holds a known reason and a panic signature exists.
  EXPECT_EQ(interrupted_boot_reason(record(3, "x", "boot-deadline"), "cancelled", panic), "cancelled");
  EXPECT_EQ(interrupted_boot_reason(record(1, "x", "ui-unresponsive"), "incomplete", panic), "ui-unresponsive");
  EXPECT_EQ(interrupted_boot_reason(record(3, "x", "initialization-failed"), "incomplete", panic),
            "initialization-failed");
  // In schema 2 this reason is not accepted, so the panic signature is next in line.
  EXPECT_EQ(interrupted_boot_reason(record(2, "x", "initialization-failed"), "incomplete", panic), *panic);
  EXPECT_EQ(interrupted_boot_reason(std::nullopt, "incomplete", std::nullopt), "incomplete");

  // Code 101 itself never appears in a reason; without a known reason or a panic only the kind of
  // outcome is named.
  const BootAttemptOutcome exited{Kind::unexpected_exit, 101};
  EXPECT_EQ(failed_attempt_reason(record(1, "x", "presentation-burst"), exited, panic), "presentation-burst");
  EXPECT_EQ(failed_attempt_reason(record(3, "x", "initialization-failed"), exited, panic), "initialization-failed");
  // Known reasons are case-sensitive: the capital letter makes this one unknown, and the panic
  // signature is used instead.
  EXPECT_EQ(failed_attempt_reason(record(1, "x", "Boot-deadline"), exited, panic), *panic);
  EXPECT_EQ(failed_attempt_reason(record(1, "x"), exited, std::nullopt), "unexpected-exit");
  EXPECT_EQ(failed_attempt_reason(record(1, "x"), {Kind::timeout, std::nullopt}, std::nullopt), "timeout");
}

// Covers both fallbacks, the replacement of the two baseline codes under software rendering, and
// the codes that must pass unchanged.
TEST(EndedAttemptClassification, DiagnosticCode) {
  EXPECT_EQ(attempt_diagnostic_code(std::nullopt, false), "NRV-START-001");
  EXPECT_EQ(attempt_diagnostic_code(std::nullopt, true), "NRV-GFX-004");
  EXPECT_EQ(attempt_diagnostic_code("NRV-GFX-003", true), "NRV-GFX-004");
  EXPECT_EQ(attempt_diagnostic_code("NRV-GFX-002", true), "NRV-GFX-004");
  EXPECT_EQ(attempt_diagnostic_code("NRV-GFX-003", false), "NRV-GFX-003");
  // A specific code survives the software renderer, which guards against replacing every graphics
  // code.
  EXPECT_EQ(attempt_diagnostic_code("NRV-GFX-206", true), "NRV-GFX-206");
}

// One attempt is reused and altered between the checks, so the order of the statements matters:
// backend and process stay the same, while outcome and renderer change.
TEST(EndedAttemptClassification, EventsKeepKeysInOrder) {
  EndedAttempt ended;
  ended.backend = kBackendDx11;
  ended.software = false;
  ended.processId = 42;
  // A negative code checks that the sign survives in the JSON number.
  ended.outcome = {Kind::unexpected_exit, -2};
  EXPECT_EQ(
      text(interrupted_event_data(ended, record(3, "application_cancelled"), Class::cancelled)),
      R"({"backend":"dx11","bootGate":null,"failure":{"checkpoint":"application_cancelled","exitCode":-2,)"
      R"("processId":42,"reason":"cancelled","stage":"startup-supervision"},"outcome":"cancelled","software":false})");
  // From here on there is no exit code, and the events must show an explicit null instead of
  // leaving the key out.
  ended.outcome = {Kind::timeout, std::nullopt};
  ended.software = true;
  EXPECT_EQ(
      text(interrupted_event_data(ended, std::nullopt, Class::incomplete)),
      R"({"backend":"dx11","bootGate":null,"failure":{"checkpoint":null,"exitCode":null,)"
      R"("processId":42,"reason":"incomplete","stage":"startup-supervision"},"outcome":"incomplete","software":true})");
  EXPECT_EQ(text(failed_event_data(ended, record(1, "baseline_pending"), "NRV-GFX-004")),
            R"({"backend":"dx11","bootGate":null,"codes":["NRV-GFX-004"],"failure":{"checkpoint":"baseline_pending",)"
            R"("exitCode":null,"processId":42,"reason":"timeout","stage":"startup-supervision"},"outcome":"timeout",)"
            R"("software":true})");
  // The gate is present but is a plain text, so sanitizing must turn it into null rather than copy
  // it.
  auto gated = record(1, "baseline_pending");
  gated->bootGate = json::Value("not an object");
  // Also shows that a start code leaves "codes" as an empty array.
  EXPECT_EQ(text(failed_event_data(ended, gated, "NRV-START-001")),
            R"({"backend":"dx11","bootGate":null,"codes":[],"failure":{"checkpoint":"baseline_pending",)"
            R"("exitCode":null,"processId":42,"reason":"timeout","stage":"startup-supervision"},"outcome":"timeout",)"
            R"("software":true})");
}

}  // namespace
}  // namespace norva::launcher
