/*
 * Judges a client process that ended without confirming the boot and decides what the boot does
 * next. The stage log is reduced to its last record, which is classified together with the process
 * outcome and the pending activation. Only the failure class goes on to retry planning; a build
 * failure gives the boot up, and the other two classes clear the pending profile and stop.
 * Classification must therefore come before anything that can count against a graphics profile.
 * The chosen diagnostic code is also left in the shared boot state, where giving up the boot reads
 * it for its message.
 */
#include "launcher/src/boot/boot_attempt_outcome.h"

#include <array>
#include <vector>

#include "base/json/json_text.h"
#include "diagnostics/src/boot_gate.h"
#include "launcher/src/boot/boot_graphics.h"
#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/boot_report.h"

namespace norva::launcher {
namespace {

// Incomplete only when the client ended by itself with code 0.
constexpr std::array<std::string_view, 15> kStagesIncompleteOnCleanExit = {"baseline_pending",
                                                                           "baseline_confirmed",
                                                                           "stable_profile_pending",
                                                                           "stable_profile_created",
                                                                           "window_creation_pending",
                                                                           "stable_quality_configured",
                                                                           "software_renderer_pending",
                                                                           "feature_multisampling_pending",
                                                                           "feature_multisampling_confirmed",
                                                                           "feature_gpu-timer_pending",
                                                                           "feature_gpu-timer_confirmed",
                                                                           "feature_max-fps_pending",
                                                                           "feature_max-fps_confirmed",
                                                                           "feature_fullscreen_pending",
                                                                           "feature_fullscreen_confirmed"};

// Incomplete whatever the outcome.
constexpr std::array<std::string_view, 8> kStagesAlwaysIncomplete = {"launch_requested",
                                                                     "window_ready",
                                                                     "window_configuration_pending",
                                                                     "text_preparation_pending",
                                                                     "application_layout_pending",
                                                                     "application_frame_pending",
                                                                     "application_configuration",
                                                                     "application_preparation_incomplete"};

// The match is exact and case-sensitive, so a stage such as "Baseline_pending" is in no table and
// ends up classified as a failure.
template <size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view stage) {
  for (std::string_view entry : table) {
    if (entry == stage) return true;
  }
  return false;
}

// Only schema 3 records count: the same reason in a schema 2 record is ignored, and a record
// without a reason gives false.
bool initialization_failed(const std::optional<ClientBootStageRecord>& last) {
  return last && last->schemaVersion == 3 && last->reason && *last->reason == "initialization-failed";
}

// Null unless the process ended by itself and its code is known, so a timeout never shows a code.
// Widening to 64 bits keeps the sign: -1073741819 is reported as that negative number.
json::Value exit_code_value(const BootAttemptOutcome& outcome) {
  if (outcome.kind == BootAttemptOutcomeKind::unexpected_exit && outcome.exitCode) return int64_t{*outcome.exitCode};
  return nullptr;
}

// Fields shared by both event kinds. The order of the set calls does not decide the order of the
// text: "software" is set here before "bootGate" is added, yet the tests expect it as the last
// key.
json::Object base_event(const EndedAttempt& ended) {
  json::Object data;
  data.set("backend", json::Value(std::string(backend_name(ended.backend))));
  data.set("software", ended.software);
  return data;
}

// The new build failed before any graphics measurement: no profile is blamed (its pending
// application is only cleared, as for an interrupted attempt), the failure is reported, and the
// boot gives up so that the activation is rolled back now.
base::Result<AfterAttempt> give_up_on_build(BootState& boot, const EndedAttempt& ended,
                                            const std::optional<ClientBootStageRecord>& last) {
  // An error here leaves before the code is stored or the event recorded, so the caller gets the
  // storage error instead of a give-up.
  if (auto cleared = boot.gfx().clear_pending_application_profile(boot.launcherRoot, boot.build.buildId, boot.current);
      !cleared)
    return base::fail(std::move(cleared.error()));
  const std::string code =
      attempt_diagnostic_code(last ? boot.gfx().diagnostic_code_for_stage(*last) : std::nullopt, ended.software);
  // Must be set before the boot is given up, because give_up_boot puts this code in front of its
  // message.
  boot.lastCode = code;
  record_boot_event(failed_event_data(ended, last, code), boot.build.buildId);
  return AfterAttempt::give_up;
}

}  // namespace

// These names are data, not just labels: they go into the stop receipt and the event's outcome,
// and interrupted_boot_reason compares against "cancelled". Changing one changes all of those. A
// value outside the enum gives an empty text.
std::string_view ended_attempt_class_name(EndedAttemptClass value) {
  switch (value) {
    case EndedAttemptClass::cancelled:
      return "cancelled";
    case EndedAttemptClass::incomplete:
      return "incomplete";
    case EndedAttemptClass::failure:
      return "failure";
    case EndedAttemptClass::build_failure:
      return "build-failure";
  }
  return "";
}

// The first matching rule wins, so the order of the checks is part of the result. Cancellation and
// a failed initialization are explicit statements by the client and are tested before the exit
// code or the activation can change the answer.
EndedAttemptClass classify_ended_attempt(const std::optional<ClientBootStageRecord>& last,
                                         const BootAttemptOutcome& outcome, bool activation_pending, bool log_read) {
  if (last && last->schemaVersion == 3 && last->stage == "application_cancelled") return EndedAttemptClass::cancelled;
  if (initialization_failed(last)) return EndedAttemptClass::failure;
  const bool exited = outcome.kind == BootAttemptOutcomeKind::unexpected_exit;
  // Comparing an empty optional with 0 is false, so an exit whose code is unknown is not treated
  // as clean.
  const bool clean_exit = exited && outcome.exitCode == 0;
  // Early ends say nothing about a graphics profile; for a new build they are still its failure.
  const EndedAttemptClass early =
      activation_pending && !clean_exit ? EndedAttemptClass::build_failure : EndedAttemptClass::incomplete;
  // A new build that ends before any stage record of its own showed no window, so no player closed
  // it: a clean exit then fails it like any other. Unless the log could not be read at all.
  if (!last) return log_read && activation_pending ? EndedAttemptClass::build_failure : early;
  // Tested before the stage tables because a lost supervision proves nothing about the stage
  // reached: "baseline_pending" is a failure after a timeout, but only an early end after a
  // supervision error.
  if (outcome.kind == BootAttemptOutcomeKind::supervision_error) return early;
  // Returns incomplete even for a new build, since a stage record exists and the exit was clean.
  // With code 1 the same stage falls through to failure.
  if (clean_exit && listed(kStagesIncompleteOnCleanExit, last->stage)) return EndedAttemptClass::incomplete;
  // Uses the early class rather than a plain incomplete: for a new build, "window_ready" with code
  // 101 is a build failure, while with code 0 it is incomplete.
  if (listed(kStagesAlwaysIncomplete, last->stage)) return early;
  return EndedAttemptClass::failure;
}

// Goes from the most to the least specific source: cancellation, a known reason in the record, a
// failed initialization, the panic signature, and finally the class name. The result is therefore
// never missing, even without a record or a panic.
std::string interrupted_boot_reason(const std::optional<ClientBootStageRecord>& last, std::string_view class_name,
                                    const std::optional<std::string>& panic_signature) {
  if (class_name == "cancelled") return "cancelled";
  if (last) {
    if (auto known = known_boot_failure_reason(*last)) return *known;
    if (initialization_failed(last)) return "initialization-failed";
  }
  if (panic_signature) return *panic_signature;
  return std::string(class_name);
}

// Same precedence as for interrupted attempts, but without the cancellation shortcut and with the
// outcome name as last resort, such as "timeout" when neither record nor panic explains the end.
std::string failed_attempt_reason(const std::optional<ClientBootStageRecord>& last, const BootAttemptOutcome& outcome,
                                  const std::optional<std::string>& panic_signature) {
  if (last) {
    if (auto known = known_boot_failure_reason(*last)) return *known;
  }
  if (initialization_failed(last)) return "initialization-failed";
  if (panic_signature) return *panic_signature;
  return std::string(outcome_name(outcome.kind));
}

// Without a stage code, a software attempt gets "NRV-GFX-004" and any other gets the start code.
std::string attempt_diagnostic_code(const std::optional<std::string>& stage_code, bool software) {
  std::string code = stage_code ? *stage_code : std::string(software ? "NRV-GFX-004" : kStartCode);
  // Only the two baseline codes are replaced. A more specific one such as "NRV-GFX-206" is kept
  // even with the software renderer.
  if (software && (code == "NRV-GFX-002" || code == "NRV-GFX-003")) code = "NRV-GFX-004";
  return code;
}

// The class name serves twice, as the event's outcome and as the fallback reason. Without a record
// the checkpoint is null rather than an empty text.
json::Object interrupted_event_data(const EndedAttempt& ended, const std::optional<ClientBootStageRecord>& last,
                                    EndedAttemptClass value) {
  const std::string_view class_name = ended_attempt_class_name(value);
  json::Object failure;
  failure.set("checkpoint",
              json::optional_text_json_value(last ? std::optional<std::string_view>(last->stage) : std::nullopt));
  failure.set("exitCode", exit_code_value(ended.outcome));
  failure.set("processId", uint64_t{ended.processId});
  failure.set("reason", json::Value(interrupted_boot_reason(last, class_name, ended.panicSignature)));
  failure.set("stage", "startup-supervision");
  json::Object data = base_event(ended);
  data.set("bootGate", last_stage_boot_gate(last));
  data.set("failure", std::move(failure));
  data.set("outcome", json::Value(std::string(class_name)));
  return data;
}

// Unlike the interrupted event, this one carries a list of codes, and its outcome names how the
// process ended instead of the class.
json::Object failed_event_data(const EndedAttempt& ended, const std::optional<ClientBootStageRecord>& last,
                               std::string_view code) {
  json::Object failure;
  failure.set("checkpoint",
              json::optional_text_json_value(last ? std::optional<std::string_view>(last->stage) : std::nullopt));
  failure.set("exitCode", exit_code_value(ended.outcome));
  failure.set("processId", uint64_t{ended.processId});
  failure.set("reason", json::Value(failed_attempt_reason(last, ended.outcome, ended.panicSignature)));
  failure.set("stage", "startup-supervision");
  json::Array codes;
  // A start code is not a graphics code and leaves the array empty; the key itself is still
  // written.
  if (code.starts_with("NRV-GFX-")) codes.emplace_back(std::string(code));
  json::Object data = base_event(ended);
  json::Value gate = nullptr;
  if (last && last->bootGate) {
    // A gate that does not pass sanitizing stays null, so raw content from the client's log does
    // not reach the event.
    if (auto sanitized = diagnostics::sanitize_boot_gate(*last->bootGate)) gate = std::move(*sanitized);
  }
  data.set("bootGate", std::move(gate));
  data.set("codes", std::move(codes));
  data.set("failure", std::move(failure));
  data.set("outcome", json::Value(std::string(outcome_name(ended.outcome.kind))));
  return data;
}

// The attempt must already have ended, since the last record is taken as the client's final word.
base::Result<AfterAttempt> conclude_ended_attempt(BootState& boot, const EndedAttempt& ended) {
  // An empty optional means the log could not be read as a whole; an empty list means it was read
  // and held no record. The classification needs that difference, so it is passed on separately
  // after both become an empty list below.
  const std::optional<std::vector<ClientBootStageRecord>> log =
      read_whole_boot_stage_log(ended.stageLogPath, boot.build.buildId, ended.processId);
  const std::vector<ClientBootStageRecord> records = log.value_or(std::vector<ClientBootStageRecord>{});
  std::optional<ClientBootStageRecord> last;
  if (!records.empty()) last = records.back();

  const EndedAttemptClass value =
      classify_ended_attempt(last, ended.outcome, boot.pending.has_value(), log.has_value());
  if (value == EndedAttemptClass::build_failure) return give_up_on_build(boot, ended, last);
  // Cancelled and incomplete attempts share this path: the pending application is cleared without
  // blaming the profile. A failed clear or receipt write ends the boot before the event is
  // recorded.
  if (value != EndedAttemptClass::failure) {
    if (auto cleared =
            boot.gfx().clear_pending_application_profile(boot.launcherRoot, boot.build.buildId, boot.current);
        !cleared)
      return base::fail(std::move(cleared.error()));
    if (auto written = write_boot_stop_receipt(boot.launcherRoot, boot.token, boot.build.buildId, ended.processId,
                                               ended_attempt_class_name(value));
        !written)
      return base::fail(std::move(written.error()));
    record_boot_event(interrupted_event_data(ended, last, value), boot.build.buildId);
    // Only a cancel is a normal result. An incomplete attempt is returned as an error, so no other
    // profile is tried.
    if (value == EndedAttemptClass::cancelled) return AfterAttempt::cancelled;
    return base::fail(std::string(kIncompleteBoot));
  }

  std::optional<GraphicsBootProfile> plan;
  // On the last allowed attempt no recovery is planned, so the plan stays empty and the failure is
  // recorded against the current profile below.
  if (boot.attempt < boot.attemptBudget) {
    // Recovery planning receives the whole record history, not just the last stage used for
    // classification.
    auto planned = boot.gfx().plan_aa_recovery_attempt(boot.launcherRoot, boot.build.buildId, boot.current, records);
    if (!planned) return base::fail(std::move(planned.error()));
    plan = std::move(*planned);
  }
  const std::string code =
      attempt_diagnostic_code(last ? boot.gfx().diagnostic_code_for_stage(*last) : std::nullopt, ended.software);
  boot.lastCode = code;
  // With a recovery plan at hand the current profile is not charged yet.
  if (!plan) boot.gfx().record_application_failure(boot.launcherRoot, boot.build.buildId, boot.current, code);
  record_boot_event(failed_event_data(ended, last, code), boot.build.buildId);
  // Stored before plan_retry, which receives the boot state by mutable reference, so the entry
  // describes the profile and attempt number that just failed.
  boot.failures.push_back(BootAttemptFailure{last ? last->stage : std::string(),
                                             join_feature_names(boot.current.disabledFeatures), ended.outcome, code,
                                             boot.attempt, ended.software, boot.mode, ended.backend});
  RetryInput input{std::move(plan), last ? last->stage : std::string(), code, ended.backend,
                   ended.software,  ended.inconclusiveBaseline};
  // Any decision other than giving up leads to another attempt.
  return plan_retry(boot, input) == RetryDecision::give_up ? AfterAttempt::give_up : AfterAttempt::next_attempt;
}

}  // namespace norva::launcher
