/*
 * Starts the game client for one boot attempt and describes that attempt to it through environment
 * variables. The attempt is first recorded in the shared startup context, then the receipt slot
 * and stage log are prepared, and only then are the program and environment worked out and the
 * process started. The environment embeds a snapshot of that context, so the recording must come
 * first. Any error on the way, apart from a failed clearing of old receipts, ends the launch and
 * goes back to the caller.
 */
#include "launcher/src/boot/launch_attempt.h"

#include <array>

#include "base/files/file_io.h"
#include "base/json/json.h"
#include "diagnostics/src/lib/panic_receipt.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_backend_environment.h"
#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/engine_packages.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {

namespace fs = std::filesystem;

namespace {

// Every inherited variable of these families is dropped before the contract is set, so a value
// the launcher does not know is never passed on from its own environment.
constexpr std::array<std::string_view, 3> kContractFamilies = {"NORVA_", "QUILLET_", "FERROSK_"};

// Picks the reason from the strongest evidence down: a hardware attempt needs none, an earlier
// hardware failure in this boot outranks the saved choice, and the rest depends on how the profile
// was selected.
std::string software_reason(const ClientAttempt& attempt, std::string_view selection_reason) {
  if (!attempt.software) return "not-requested";
  // Failures of software attempts do not count here; if all of them were software, the selection
  // reason decides.
  for (const BootAttemptFailure& failure : attempt.failures) {
    if (!failure.software) return "hardware-recovery";
  }
  if (selection_reason == "legacy-default") return "legacy-software";
  if (selection_reason == "saved-profile") return "saved-software";
  return "no-qualified-hardware";
}

void record_attempt_in_startup_context(const ClientAttempt& attempt) {
  diagnostics::update_startup_context([&attempt](diagnostics::StartupContext& c) {
    c.supervised = true;
    c.requestedBackend = std::string(backend_name(attempt.backend));
    c.requestedSoftware = attempt.software;
    // A first attempt keeps the selection reason already in the context.
    if (attempt.attempt >= 2) c.selectionReason = "recovery";
    // This reads the selection reason after the line above may have replaced it, so from the
    // second attempt on "legacy-software" and "saved-software" can no longer result.
    c.softwareReason = software_reason(attempt, c.selectionReason);
  });
}

// The process id is the launcher's own, as the client does not exist yet. For build-7 in normal
// mode the line reads
// {"schemaVersion":1,"buildId":"build-7","processId":4242,"mode":"normal","stage":"launch_requested"}
// when the launcher runs as 4242.
std::string first_stage_line(const ClientAttempt& attempt) {
  std::string line = "{\"schemaVersion\":1,\"buildId\":";
  json::write_string(line, attempt.build.buildId);
  line += ",\"processId\":";
  json::write_u64(line, platform::current_process_id());
  line += ",\"mode\":";
  json::write_string(line, boot_mode_name(attempt.mode));
  line += ",\"stage\":\"launch_requested\"}\n";
  return line;
}

// The log of the mode's previous attempt goes whatever it is, never followed: the client writes in
// this folder, and a link or a second name of a file elsewhere must not be emptied and written.
base::Result<void> write_first_stage_line(const fs::path& stage_log_path, const ClientAttempt& attempt) {
  const std::string context = "nao foi possivel criar " + platform::path_to_utf8(stage_log_path);
  if (auto cleared = base::clear_path(stage_log_path); !cleared)
    return std::unexpected(std::move(cleared.error().context(context)));
  // Creation fails if the name is taken again after the clearing, so whatever appeared there in
  // between is not written to.
  auto file = platform::File::open(stage_log_path,
                                   {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
  if (!file) return std::unexpected(std::move(file.error().context(context)));
  if (auto written = file->write_all(first_stage_line(attempt)); !written) return written;
  // The file object ends with this function, so the launcher's handle is gone before the client
  // starts. A failed flush also stops the launch.
  return file->flush();
}

// Builds one entry such as
// "#1(mode=normal,...,outcome=unexpected-exit,exitCode=3,...,disabled=none,software=false)". The
// stage is reduced to plain characters so that it cannot bring in the commas, semicolons or
// brackets that divide entries.
std::string failure_entry(const BootAttemptFailure& failure) {
  std::string exit_code = "none";
  // An exit code set for any other outcome is ignored and shown as "none".
  if (failure.outcome.kind == BootAttemptOutcomeKind::unexpected_exit && failure.outcome.exitCode)
    exit_code = std::to_string(*failure.outcome.exitCode);
  return "#" + std::to_string(failure.attempt) + "(mode=" + std::string(boot_mode_name(failure.mode)) +
         ",backend=" + std::string(backend_name(failure.backend)) +
         ",outcome=" + std::string(outcome_name(failure.outcome.kind)) + ",exitCode=" + exit_code +
         ",stage=" + sanitize_summary_token(failure.stage) + ",code=" + failure.code +
         ",disabled=" + (failure.disabled.empty() ? std::string("none") : failure.disabled) +
         ",software=" + (failure.software ? "true" : "false") + ")";
}

// Written out by hand so that the result does not depend on the C locale, as isalnum would.
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// The enum value is the index, so a new mode needs its name at the same position or the read goes
// past the array. The names also end up in the stage log's file name and in the client's
// environment.
std::string_view boot_mode_name(GraphicsBootMode mode) {
  static constexpr std::array<std::string_view, 3> kNames = {"normal", "compatibility", "recovery"};
  return kNames[static_cast<size_t>(mode)];
}

std::string_view outcome_name(BootAttemptOutcomeKind kind) {
  // Must stay in the order of BootAttemptOutcomeKind, whose values index this table.
  static constexpr std::array<std::string_view, 5> kNames = {"confirmed", "deferred", "unexpected-exit", "timeout",
                                                             "supervision-error"};
  return kNames[static_cast<size_t>(kind)];
}

// Walks the text by character rather than by byte, so that a character of several bytes leaves one
// "_". The text "fase é/1" becomes "fase___1": the space, the two-byte letter and the slash give
// one "_" each.
std::string sanitize_summary_token(std::string_view text) {
  std::string out;
  size_t k = 0;
  // The limit applies to the characters written, so the input read may be longer than 80 bytes.
  while (k < text.size() && out.size() < 80) {
    auto c = static_cast<unsigned char>(text[k]);
    // One character per scalar value: a UTF-8 lead byte and its continuation bytes.
    size_t length = 1;
    // The lead byte gives the length of the sequence: 0xC3, for example, falls in the two-byte
    // range.
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    out += (c < 0x80 && (ascii_alnum(c) || c == '-' || c == '.' || c == '_')) ? static_cast<char>(c) : '_';
    // A sequence cut off at the end can carry k past the size, which the loop conditions allow
    // for. Leftover continuation bytes are skipped without adding more "_".
    k += length;
    while (k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) ++k;
  }
  return out;
}

std::string format_boot_failures(const std::vector<BootAttemptFailure>& failures) {
  if (failures.empty()) return "none";
  std::string out;
  for (const BootAttemptFailure& failure : failures) {
    if (!out.empty()) out += ';';
    out += failure_entry(failure);
  }
  return out;
}

bool valid_adapter_selector(std::string_view selector) {
  // The limits come before the character loop because an empty selector would otherwise pass it
  // unchecked.
  if (selector.empty() || selector.size() > 160) return false;
  for (char ch : selector) {
    auto c = static_cast<unsigned char>(ch);
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

fs::path client_diagnostics_directory(const fs::path& launcher_root) { return launcher_root / "diagnostics"; }

base::Result<LaunchEnvironment> client_launch_environment(const fs::path& package_root, const fs::path& launcher_root,
                                                          const ClientAttempt& attempt, const fs::path& receipt_path,
                                                          const fs::path& stage_log_path) {
  LaunchEnvironment env = LaunchEnvironment::inherited();
  // This must precede every set below, since the contract's own names belong to the same families
  // and would be dropped again.
  for (std::string_view family : kContractFamilies) env.remove_family(family);

  // Without a startup context the variable stays absent, as any inherited one has just been
  // removed.
  if (auto startup = diagnostics::startup_context_snapshot()) {
    std::string text;
    diagnostics::write_startup_context_json(*startup, text);
    env.set("NORVA_STARTUP_CONTEXT", text);
  }
  const diagnostics::DiagnosticsState* diagnostics_run = diagnostics::diagnostics_state();
  // One string feeds both mode variables below, so they cannot disagree.
  const std::string mode(boot_mode_name(attempt.mode));
  env.set("NORVA_INSTALLATION_ID", attempt.installationId);
  env.set("NORVA_DIAGNOSTICS_DIR", platform::path_to_utf8(client_diagnostics_directory(launcher_root)));
  // Without a diagnostics run the id handed over is empty.
  env.set("NORVA_DIAGNOSTICS_RUN_ID", diagnostics_run ? diagnostics_run->runId : "");
  env.set("NORVA_CLIENT_BUILD_ID", attempt.build.buildId);
  env.set("FERROSK_PROFILE", "norva-ambervoltic-beta");
  env.set("NORVA_BOOT_PRODUCT", "norva-ambervoltic");
  env.set("NORVA_BOOT_CHANNEL", "beta");
  env.set("NORVA_BOOT_TOKEN", attempt.token);
  env.set("NORVA_BOOT_BUILD_ID", attempt.build.buildId);
  env.set("NORVA_BOOT_RECEIPT", platform::path_to_utf8(receipt_path));
  env.set("NORVA_BOOT_STAGE_LOG", platform::path_to_utf8(stage_log_path));
  env.set("NORVA_GRAPHICS_BOOT_MODE", mode);
  env.set("NORVA_GRAPHICS_BOOT_DISABLED", join_feature_names(attempt.disabledFeatures));
  env.set("NORVA_GRAPHICS_BOOT_NOTICE", join_feature_names(attempt.noticeFeatures));
  env.set("NORVA_GRAPHICS_BOOT_ATTEMPT", std::to_string(attempt.attempt));
  env.set("NORVA_GRAPHICS_BOOT_ATTEMPT_MODE", mode);
  env.set("NORVA_GRAPHICS_BOOT_FAILURES", format_boot_failures(attempt.failures));
  env.set("NORVA_GRAPHICS_BOOT_AA_SAMPLES", std::to_string(attempt.aaSamples));
  env.set("NORVA_LAUNCHER_SUPERVISED", "1");
  env.set("NORVA_BOOT_DEFER_SUPPORTED", "1");
  env.set("NORVA_GRAPHICS_CALIBRATION_SUMMARY", attempt.calibrationSummary);
  env.set("NORVA_GRAPHICS_BOOT_HIDDEN", attempt.hidden ? "1" : "0");
  env.set("NORVA_GRAPHICS_BOOT_SOFTWARE", attempt.software ? "1" : "0");

  // A hardware attempt on a package that declares this calibration must name its GPU, or the
  // launch is refused. In the other cases the two adapter variables stay unset, even if the
  // attempt carries values for them.
  if (!attempt.software && package_declares_calibration_v11(package_root, attempt.build.relativeDir)) {
    // The selector is tested before the kind, so an attempt lacking both reports the selector.
    if (!attempt.adapterSelector || !valid_adapter_selector(*attempt.adapterSelector))
      return base::fail(std::string(kHardwareProfileWithoutSelector));
    if (!attempt.adapterKind || !is_known_adapter_kind(*attempt.adapterKind))
      return base::fail(std::string(kHardwareProfileWithoutKind));
    env.set("NORVA_GRAPHICS_ADAPTER_SELECTOR", *attempt.adapterSelector);
    env.set("NORVA_GRAPHICS_ADAPTER_KIND", *attempt.adapterKind);
  }
  // The launcher's path is optional: if it cannot be found, the launch goes on without the
  // variable.
  if (auto own = platform::current_executable_path()) env.set("NORVA_LAUNCHER_PATH", platform::path_to_utf8(*own));
  set_boot_backend_environment(env, attempt.backend);
  return env;
}

base::Result<LaunchedClient> spawn_client_attempt(const fs::path& package_root, const fs::path& launcher_root,
                                                  const ClientAttempt& attempt) {
  // Must run before the environment is built below, which takes its snapshot from this context.
  record_attempt_in_startup_context(attempt);
  const fs::path receipt_path = boot_receipt_path(launcher_root, attempt.token);
  // There is one log per mode, such as "last-normal.jsonl", so a later attempt in the same mode
  // replaces it while logs of other modes remain.
  const fs::path stage_log_path =
      launcher_root / "boot-attempts" / platform::path_from_utf8("last-" + std::string(boot_mode_name(attempt.mode)) + ".jsonl");
  // The client can write beside these folders: a link left at their names is never followed.
  if (auto made = base::make_own_folder_with_parents(receipt_path.parent_path()); !made)
    return std::unexpected(std::move(made.error()));
  if (auto made = base::make_own_folder_with_parents(stage_log_path.parent_path()); !made)
    return std::unexpected(std::move(made.error()));
  (void)base::clear_path(receipt_path);
  // A receipt an earlier client left must never be blamed on this one.
  diagnostics::remove_panic_receipt(client_diagnostics_directory(launcher_root));
  // Written before the program is looked up, so a launch refused for an incomplete package still
  // leaves its "launch_requested" line.
  if (auto written = write_first_stage_line(stage_log_path, attempt); !written)
    return std::unexpected(std::move(written.error()));

  auto executable = client_executable_for_backend(package_root, attempt.build, attempt.backend);
  if (!executable) return std::unexpected(std::move(executable.error()));
  auto environment = client_launch_environment(package_root, launcher_root, attempt, receipt_path, stage_log_path);
  if (!environment) return std::unexpected(std::move(environment.error()));

  platform::ProcessOptions options;
  options.program = executable->program;
  // This list already contains the inherited variables that were kept, together with the contract.
  options.environment = environment->entries();
  options.working_directory = executable->workingDirectory;
  auto started = platform::start_process(options);
  if (!started) return std::unexpected(std::move(started.error().context(std::string(kClientStartErrorContext))));
  // The process handle moves to the caller, along with the paths and token needed to match a
  // receipt to this attempt.
  return LaunchedClient{std::move(started->process), receipt_path,       stage_log_path,  attempt.token,
                        attempt.build.buildId,       attempt.software,   attempt.backend};
}

}  // namespace norva::launcher
