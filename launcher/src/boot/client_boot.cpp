/*
 * Boots the game client and keeps relaunching it with adjusted graphics profiles until it
 * confirms, defers, is cancelled or runs out of options. After checking the files it picks a
 * starting profile, then loops: spawn a client, record the profile as pending, poll receipts and
 * the process, and act on the outcome. BootState carries the profile, mode, token and attempt
 * count from one round to the next. Once a client confirms or defers, its process is handed to an
 * exit observer and keeps running.
 */
#include "launcher/src/boot/client_boot.h"

#include <thread>
#include <utility>

#include "base/crypto/token.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/panic_receipt.h"
#include "launcher/src/boot/boot_attempt_outcome.h"
#include "launcher/src/boot/boot_conclusion.h"
#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/boot_report.h"
#include "launcher/src/boot/boot_retry.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/boot/game_files.h"
#include "launcher/src/boot/launch_attempt.h"
#include "launcher/src/boot/runtime_exit_observer.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

#ifdef NORVA_TESTING
// Empty unless a test sets it, in which case it replaces the real sleep so that timeouts can be
// tested without waiting.
std::function<void(std::chrono::milliseconds)>& poll_sleep_hook() {
  static std::function<void(std::chrono::milliseconds)> sleep;
  return sleep;
}
std::function<base::MonotonicTime()>& clock_hook() {
  static std::function<base::MonotonicTime()> now;
  return now;
}
#endif

base::MonotonicTime supervision_now() {
#ifdef NORVA_TESTING
  if (clock_hook()) return clock_hook()();
#endif
  return base::monotonic_now();
}

void pause_between_polls() {
#ifdef NORVA_TESTING
  if (poll_sleep_hook()) return poll_sleep_hook()(kAttemptPoll);
#endif
  std::this_thread::sleep_for(kAttemptPoll);
}

// Ends the client and waits a bounded time for it; a client that does not end is let go.
void end_client(platform::Process& process) {
  (void)process.terminate(1);
  (void)process.wait_until(platform::monotonic_now() + kTerminateWait);
}

// An unknown backend code has no engine at all.
bool engine_present(const BootState& boot, GraphicsBackend backend) {
  // The range check comes first, so a code outside the known backends never reaches the package
  // lookup.
  return backend < kBackendCount && backend_package_available(backend, {.angle = boot.angleComplete,
                                                                        .native_d3d11 = boot.nativeComplete,
                                                                        .skia_gpu = boot.skiaComplete});
}

// Disabled features and sample count are left out on purpose of the comparison: two profiles on
// one route may differ in both.
bool same_route(const GraphicsBootProfile& a, const GraphicsBootProfile& b) {
  return a.backend == b.backend && a.adapterSelector == b.adapterSelector && a.software == b.software;
}

// Polls until one of five outcomes is known. On a timeout or a supervision error it ends the
// client itself; on a confirmation or deferral it leaves the client running for the caller to hand
// over.
BootAttemptOutcome supervise_attempt(const BootState& boot, LaunchedClient& client) {
  const uint32_t pid = client.process.id();
  const base::MonotonicTime deadline = supervision_now() + kAttemptDeadline;
  for (;;) {
    // Checked at the top of each round, so a client that runs on without writing a receipt cannot
    // hold the loop open.
    if (supervision_now() >= deadline) {
      write_boot_line(kAttemptTimedOut);
      end_client(client.process);
      return {BootAttemptOutcomeKind::timeout, std::nullopt};
    }
    // Read before the exit check, so a client that confirmed and then ended at once still counts
    // as confirmed.
    if (auto bytes = read_receipt_bytes(client.receiptPath)) {
      auto receipt = read_boot_receipt(*bytes);
      // Token and build must match, so a receipt from another boot is ignored. The process id is
      // optional here, but if present it must be this client's and not zero.
      if (receipt && receipt->schemaVersion == 1 && receipt->token == boot.token &&
          receipt->buildId == boot.build.buildId && (!receipt->processId || (*receipt->processId == pid && pid != 0)))
        return {BootAttemptOutcomeKind::confirmed, std::nullopt};
    }
    // A deadline of now makes this a poll: it reports an exit that has already happened and does
    // not hold up the loop.
    auto ended = client.process.wait_until(platform::monotonic_now());
    if (!ended) {
      write_boot_line("falha ao supervisionar o boot: " + ended.error().to_string());
      end_client(client.process);
      return {BootAttemptOutcomeKind::supervision_error, std::nullopt};
    }
    if (*ended) return {BootAttemptOutcomeKind::unexpected_exit, static_cast<int32_t>(**ended)};
    if (auto stop = read_boot_stop_receipt(client.receiptPath)) {
      // Stricter than the boot receipt: the process id is required. A receipt that does not match
      // is ignored and polling goes on.
      if (stop->schemaVersion == 2 && stop->token == boot.token && stop->buildId == boot.build.buildId &&
          stop->processId == pid && pid != 0 && stop->outcome == "deferred")
        return {BootAttemptOutcomeKind::deferred, std::nullopt};
    }
    pause_between_polls();
  }
}

json::Object attempt_event(const LaunchedClient& client, std::string_view outcome) {
  json::Object data;
  data.set("backend", json::Value(std::string(backend_name(client.backend))));
  data.set("outcome", json::Value(std::string(outcome)));
  data.set("software", client.software);
  return data;
}

BootResult not_started(BootState& boot, const ClientAttempt& attempt, base::Error launch_error) {
  // A new build that cannot even start is rolled back like one that fails; an old one keeps its
  // stop receipt and the launch error.
  json::Object failure;
  failure.set("checkpoint", "launch_requested");
  failure.set("reason", "not-started");
  failure.set("stage", "startup-supervision");
  json::Object data;
  data.set("backend", json::Value(std::string(backend_name(attempt.backend))));
  data.set("failure", std::move(failure));
  data.set("outcome", "not-started");
  data.set("software", attempt.software);
  // The event is recorded before give_up_boot, which takes over the launch error.
  if (boot.pending) {
    record_boot_event(std::move(data), boot.build.buildId);
    return give_up_boot(boot, std::move(launch_error));
  }
  // No client exists, so the receipt carries the launcher's own process id. If it cannot be
  // written, that error replaces the launch error and no event is recorded.
  if (auto written = write_boot_stop_receipt(boot.launcherRoot, boot.token, boot.build.buildId,
                                             platform::current_process_id(), "not-started");
      !written)
    return base::fail(std::move(written.error()));
  record_boot_event(std::move(data), boot.build.buildId);
  return base::fail(std::move(launch_error));
}

// The client is already running when its profile cannot be recorded, so it is ended before
// anything is cleaned up. If clearing the profile or writing the receipt fails, that error is
// returned in place of the original one.
BootResult pending_application_failed(BootState& boot, LaunchedClient& client, base::Error error) {
  end_client(client.process);
  if (auto cleared = boot.gfx().clear_pending_application_profile(boot.launcherRoot, boot.build.buildId, boot.current);
      !cleared)
    return base::fail(std::move(cleared.error()));
  if (auto written =
          write_boot_stop_receipt(boot.launcherRoot, boot.token, boot.build.buildId, client.process.id(), "incomplete");
      !written)
    return base::fail(std::move(written.error()));
  return base::fail(std::move(error));
}

BootResult deferred(BootState& boot, LaunchedClient& client) {
  if (auto cleared = boot.gfx().clear_pending_application_profile(boot.launcherRoot, boot.build.buildId, boot.current);
      !cleared)
    return base::fail(std::move(cleared.error()));
  // Taken now because the process is moved to the observer further down.
  const uint32_t pid = client.process.id();
  auto records = read_boot_stage_log(client.stageLogPath, boot.build.buildId, pid);
  std::optional<ClientBootStageRecord> last;
  if (!records.empty()) last = records.back();
  json::Object failure;
  failure.set("checkpoint", "application_preparation_incomplete");
  failure.set("processId", uint64_t{pid});
  // Uses the last stage's reason when it is a known one; otherwise, or when the log gave no
  // records, the reason is "deferred".
  std::optional<std::string> known = last ? known_boot_failure_reason(*last) : std::nullopt;
  failure.set("reason", json::Value(known.value_or("deferred")));
  failure.set("stage", "startup-supervision");
  json::Object data = attempt_event(client, "deferred");
  data.set("bootGate", last_stage_boot_gate(last));
  data.set("failure", std::move(failure));
  record_boot_event(std::move(data), boot.build.buildId);
  arm_runtime_exit_observer(std::move(client.process), boot.state->installationId, boot.build.buildId,
                            backend_name(client.backend), client.software, "boot-deferred");
  return BootEnd::deferred;
}

}  // namespace

#ifdef NORVA_TESTING
namespace test_hooks {
// Sets both hooks together; passing empty functions brings back the real clock and sleep.
void set_boot_clock(std::function<base::MonotonicTime()> now, std::function<void(std::chrono::milliseconds)> sleep) {
  clock_hook() = std::move(now);
  poll_sleep_hook() = std::move(sleep);
}
}  // namespace test_hooks
#endif

// Prefers the saved marker, since it may carry features already turned off, but only if its engine
// is present and it names the same route as the prepared profile, if there is one.
void choose_starting_profile(BootState& boot, const std::optional<GraphicsBootProfile>& prepared_profile) {
  const BootGraphicsCalls gfx = boot.gfx();
  if (auto marked = gfx.read_boot_compatibility_marker(boot.launcherRoot, boot.build.buildId)) {
    // With calibration v11 a hardware marker must also name its adapter and kind; a software
    // marker is exempt.
    const bool unusable =
        !engine_present(boot, marked->backend) ||
        (boot.calibrationV11 && !marked->software && (!marked->adapterSelector || !marked->adapterKind));
    if (unusable) {
      // Only an unusable marker is deleted. One that merely names another route than the prepared
      // profile stays on disk and is passed over for this boot.
      gfx.remove_compatibility_marker(boot.launcherRoot);
    } else if (!prepared_profile || same_route(*marked, *prepared_profile)) {
      boot.current = std::move(*marked);
      boot.fromCompatibilityMarker = true;
      return;
    }
  }
  // With neither a marker nor a prepared profile, the boot starts from the default profile.
  boot.current = prepared_profile.value_or(GraphicsBootProfile{});
  boot.fromCompatibilityMarker = false;
}

BootResult run_client_boot(const std::filesystem::path& package_root, StateJournal& journal, LauncherState& state,
                           const InstalledBuild& build, bool allow_rollback_boot,
                           std::optional<GraphicsBootProfile> prepared_profile, bool hidden,
                           const BootGraphics& graphics) {
  BootState boot;
  boot.packageRoot = package_root;
  boot.launcherRoot = journal.dir;
  boot.journal = &journal;
  boot.state = &state;
  boot.build = build;
  boot.allowRollbackBoot = allow_rollback_boot;
  boot.hidden = hidden;
  boot.graphics = &graphics;
  const BootGraphicsCalls gfx = boot.gfx();

  // These three checks come before any attempt, so a failure here returns its error without a
  // client having been started.
  if (auto checked = check_active_build_on_disk(package_root, build); !checked) return base::fail(checked.error());
  if (auto prepared = prepare_game_files(package_root, build); !prepared) return base::fail(prepared.error());
  if (auto contract = gfx.check_graphics_boot_contract(package_root, build); !contract)
    return base::fail(contract.error());

  // A pending activation already has its token, and reusing it ties the client's receipts to that
  // activation.
  if (state.pending) {
    boot.pending = state.pending;
    boot.token = state.pending->bootToken;
  } else {
    boot.token = base::new_random_token("boot");
  }

  boot.angleComplete = angle_package_complete(package_root, build.relativeDir);
  boot.nativeComplete = native_d3d11_package_complete(package_root, build.relativeDir);
  boot.skiaComplete = skia_package_complete(package_root, build.relativeDir);
  boot.calibrationV11 = package_declares_calibration_v11(package_root, build.relativeDir);

  // Needs the package flags set just above, because they decide whether a marker's engine is
  // present and how strictly its adapter is checked.
  choose_starting_profile(boot, prepared_profile);

  // Runs once the profile is chosen, since the keys are matched against it. One match is enough to
  // start at 1 sample, and a marker of another build is ignored.
  if (auto marker = gfx.load_setup_marker(boot.launcherRoot); marker && marker->selectedBuildId == build.buildId) {
    for (const std::string& key : marker->automaticAaRecoveryProfiles) {
      if (gfx.profile_key_matches(key, boot.current)) {
        boot.current.aaSamples = 1;
        break;
      }
    }
  }

  if (!boot.fromCompatibilityMarker) {
    boot.mode = GraphicsBootMode::normal;
  } else {
    // Four disabled features is the full set, which means compatibility; a marker with fewer still
    // has features on and starts in recovery.
    boot.mode =
        boot.current.disabledFeatures.size() == 4 ? GraphicsBootMode::compatibility : GraphicsBootMode::recovery;
  }

  boot.attemptBudget = attempt_budget(gfx.load_setup_marker(boot.launcherRoot), build.buildId, boot.angleComplete,
                                      boot.nativeComplete, boot.skiaComplete);

  for (;;) {
    // With a budget of 9, attempts 1 to 9 are launched and the tenth round gives up before
    // spawning anything.
    if (boot.attempt >= boot.attemptBudget) return give_up_boot(boot);
    // Read before the launch and kept for the conclusion, so changes to the marker during the
    // attempt do not affect it.
    const bool inconclusive = inconclusive_baseline(boot);
    std::string summary = gfx.format_calibration_summary(boot.launcherRoot, boot.current);
    ++boot.attempt;
    ClientAttempt attempt;
    attempt.installationId = state.installationId;
    attempt.build = build;
    attempt.token = boot.token;
    attempt.mode = boot.mode;
    attempt.backend = boot.current.backend;
    attempt.adapterSelector = boot.current.adapterSelector;
    attempt.adapterKind = boot.current.adapterKind;
    attempt.disabledFeatures = boot.current.disabledFeatures;
    attempt.noticeFeatures = boot.noticeFeatures;
    attempt.software = boot.current.software;
    attempt.aaSamples = boot.current.aaSamples;
    attempt.attempt = boot.attempt;
    attempt.failures = boot.failures;
    attempt.calibrationSummary = std::move(summary);
    attempt.hidden = hidden;

    auto launched = spawn_client_attempt(package_root, boot.launcherRoot, attempt);
    // A client that cannot be spawned ends the boot here; no other graphics profile is tried.
    if (!launched) return not_started(boot, attempt, std::move(launched.error()));
    LaunchedClient& client = *launched;
    // Recorded once the client exists but before supervision starts, so the deferred path has an
    // entry to clear.
    if (auto recorded = gfx.record_pending_application(boot.launcherRoot, build.buildId, boot.current); !recorded)
      return pending_application_failed(boot, client, std::move(recorded.error()));

    const BootAttemptOutcome outcome = supervise_attempt(boot, client);
    const uint32_t pid = client.process.id();
    std::optional<uint32_t> exit_code;
    // Only an exit of the client's own supplies a code. After a timeout the launcher has
    // terminated it, so the code would say nothing about the client.
    if (outcome.kind == BootAttemptOutcomeKind::unexpected_exit && outcome.exitCode)
      exit_code = static_cast<uint32_t>(*outcome.exitCode);
    // Taken for every outcome, and before the process is moved away, although only an attempt that
    // goes on to the conclusion uses the text.
    std::optional<std::string> panic = diagnostics::take_panic_receipt(client_diagnostics_directory(boot.launcherRoot),
                                                                       build.buildId, boot.token, pid, exit_code);

    if (outcome.kind == BootAttemptOutcomeKind::confirmed) {
      record_boot_event(attempt_event(client, "confirmed"), build.buildId);
      arm_runtime_exit_observer(std::move(client.process), state.installationId, build.buildId,
                                backend_name(client.backend), client.software, "boot-confirmed");
      return confirm_boot(boot);
    }
    if (outcome.kind == BootAttemptOutcomeKind::deferred) return deferred(boot, client);

    EndedAttempt ended{client.stageLogPath, client.backend, client.software, pid, outcome,
                       std::move(panic),    inconclusive};
    // Any result other than the two below goes round again, with whatever profile, mode and
    // notices boot now holds.
    auto after = conclude_ended_attempt(boot, ended);
    if (!after) return base::fail(std::move(after.error()));
    if (*after == AfterAttempt::cancelled) return BootEnd::cancelled;
    if (*after == AfterAttempt::give_up) return give_up_boot(boot);
  }
}

}  // namespace norva::launcher
