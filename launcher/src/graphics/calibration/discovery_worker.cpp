/*
 * Starts the client as a worker for one backend and turns the way that run ends into a
 * GraphicsDiscoveryOutcome. run_discovery_worker readies the report path, starts the process and
 * lets supervise_worker poll until an acceptable report appears or the run ends otherwise. An
 * accepted report goes through filter_discovered_adapters, and outcomes are filled by
 * make_discovery_outcome, so counts and detail follow one rule. Errors are returned only for what
 * fails up to the start; later trouble becomes an outcome word.
 */
#include "launcher/src/graphics/calibration/discovery_worker.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/text/text.h"
#include "base/utf8.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/calibration/worker_environment.h"
#include "launcher/src/graphics/calibration/worker_supervision.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

constexpr std::string_view kAvailable = "available";
constexpr std::string_view kNoAdapter = "no-adapter";
constexpr std::string_view kNoHardwareAdapter = "no-hardware-adapter";
constexpr std::string_view kWorkerRejected = "worker-rejected";
constexpr std::string_view kInvalidReport = "invalid-report";

// Stops at the largest 32-bit value instead of wrapping: a count of 4294967296 gives 4294967295,
// where a plain cast would give 0.
uint32_t capped(uint64_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  // This test has to come first: whatever is above 0xEF on the next line is then 0xF5 or higher,
  // which starts no sequence and counts as one stray byte.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Moves by whole sequences so the cut cannot split a character: after 511 one-byte letters a
// two-byte one would make 513, so it is dropped and 511 bytes remain. Trimming comes last and so
// also removes blanks that were controls at either end.
std::string clean_detail(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A sequence cut off by the end of the text is shortened to what is left, which also keeps the
    // read of the second byte below within the text.
    const size_t length = std::min(sequence_length(lead), text.size() - at);
    std::string piece(text.substr(at, length));
    if (lead < 0x20 || lead == 0x7F) piece = " ";
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) piece = " ";
    // Measured after the replacement, so a two-byte control counts as the single blank it became.
    if (out.size() + piece.size() > kMaxDiscoveryDetailBytes) break;
    out += piece;
    at += length;
  }
  return std::string(base::trim_unicode_white_space(out));
}

// Asks only whether something lies at the path, not whether it can be read; this tells a worker
// that wrote a bad report from one that wrote none.
bool report_present(const std::filesystem::path& path) {
  auto status = platform::symlink_status(path);
  return status.has_value();
}

GraphicsDiscoveryOutcome bare(GraphicsBackend backend, std::string_view word) {
  return make_discovery_outcome(backend, word, std::nullopt, 0, {});
}

}  // namespace

GraphicsDiscoveryOutcome make_discovery_outcome(GraphicsBackend backend, std::string_view outcome,
                                                std::optional<std::string_view> detail, uint64_t reported,
                                                std::vector<GraphicsAdapterCandidate> adapters) {
  GraphicsDiscoveryOutcome made;
  made.backend = std::string(backend_name(backend));
  made.outcome = std::string(outcome);
  if (detail) {
    std::string cleaned = clean_detail(*detail);
    if (!cleaned.empty()) made.detail = std::move(cleaned);
  }
  made.reportedAdapters = capped(reported);
  // Has to be read before the next line moves the list away.
  made.hardwareAdapters = capped(adapters.size());
  made.adapters = std::move(adapters);
  return made;
}

GraphicsDiscoveryOutcome filter_discovered_adapters(const GraphicsAdapterDiscoveryReport& report,
                                                    GraphicsBackend backend) {
  // An adapter the worker lists twice is one adapter: as two candidates it would be measured twice
  // and leave repeated evidence and bindings, which the setup marker's checks refuse. Its first
  // entry stands.
  std::set<std::string_view> seen;
  // Counts distinct selectors before the hardware filter. A report with a "cpu" adapter, a
  // discrete one and one not marked as hardware gives 3 reported and 1 kept.
  size_t listed = 0;
  std::vector<GraphicsAdapterCandidate> kept;
  for (const GraphicsAdapterCandidate& adapter : report.adapters) {
    if (!seen.insert(adapter.selector).second) continue;
    ++listed;
    if (adapter.hardwareAdapter && adapter.kind != "cpu") kept.push_back(adapter);
  }
  // A worker that reports failure gets "worker-rejected" whatever it listed; its detail and
  // adapters are still carried along.
  if (!report.success) {
    return make_discovery_outcome(backend, kWorkerRejected, report.failureDetail, listed, std::move(kept));
  }
  // "no-hardware-adapter" means something was listed but nothing was kept, "no-adapter" that the
  // list was empty.
  std::string_view word = !kept.empty() ? kAvailable : listed > 0 ? kNoHardwareAdapter : kNoAdapter;
  return make_discovery_outcome(backend, word, std::nullopt, listed, std::move(kept));
}

// Accepts only the words of a completed listing; "timeout", "deferred" or "worker-rejected" make
// the outcome invalid even when the rest is consistent.
bool is_valid_discovery_outcome(GraphicsBackend backend, const GraphicsDiscoveryOutcome& outcome) {
  if (outcome.backend != backend_name(backend)) return false;
  if (outcome.outcome != kNoHardwareAdapter && outcome.outcome != kNoAdapter && outcome.outcome != kAvailable)
    return false;
  if (outcome.hardwareAdapters != outcome.adapters.size()) return false;
  std::set<std::string> seen;
  for (const GraphicsAdapterCandidate& adapter : outcome.adapters) {
    if (!adapter.hardwareAdapter || adapter.kind == "cpu") return false;
    // The selector must parse for this very backend, so the same adapter can be valid under one
    // backend and refused under another.
    if (!parse_adapter_luid(backend, adapter.selector)) return false;
    // Compared in lower case, so selectors ending in a1 and A1 count as the same adapter.
    if (!seen.insert(base::lower_ascii(adapter.selector)).second) return false;
  }
  return true;
}

base::Result<GraphicsDiscoveryOutcome> run_discovery_worker(const std::filesystem::path& application_root,
                                                            const std::filesystem::path& data_folder,
                                                            const InstalledBuild& build, GraphicsBackend backend,
                                                            const shared::ProgressWindowState& progress,
                                                            base::MonotonicTime hard_deadline,
                                                            std::chrono::milliseconds run_duration) {
  // Comes before any work on disk, so a run that is cancelled or out of time leaves no folder and
  // starts no process. A deadline equal to the present moment counts as passed.
  if (progress.cancel_requested.load() || base::monotonic_now() >= hard_deadline)
    return bare(backend, kOutcomeDeferred);
  const std::filesystem::path report_path = discovery_report_path(data_folder, backend);
  if (auto prepared = prepare_report_path(report_path, ReportFolder::own); !prepared) return std::unexpected(std::move(prepared.error()));
  auto executable = client_executable_for_backend(application_root, build, backend);
  if (!executable) return std::unexpected(std::move(executable.error()));
  const LaunchEnvironment env = discovery_worker_environment(build.buildId, report_path, backend);
  auto started = platform::start_process({.program = executable->program,
                                          .environment = env.entries(),
                                          .working_directory = executable->workingDirectory});
  if (!started)
    return std::unexpected(
        std::move(started.error()).context(std::string(kDiscoveryStartFailed) + std::string(backend_name(backend))));
  // A report that cannot be read or is not acceptable gives nothing, so during supervision a file
  // still being written just means another poll.
  const auto read_valid = [&]() -> std::optional<GraphicsAdapterDiscoveryReport> {
    auto report = read_discovery_report_file(report_path);
    if (!report || !discovery_report_is_acceptable(*report, backend)) return std::nullopt;
    return report;
  };
  // Filled by the polling callback; the `ready` case depends on that when it dereferences it.
  std::optional<GraphicsAdapterDiscoveryReport> ready;
  const SupervisionEnd end = supervise_worker(started->process, progress, hard_deadline, run_duration, [&] {
    ready = read_valid();
    return ready.has_value();
  });
  GraphicsDiscoveryOutcome outcome;
  switch (end.kind) {
    case SupervisionEndKind::ready:
      outcome = filter_discovered_adapters(*ready, backend);
      break;
    case SupervisionEndKind::exited:
      // Read once more, because the worker may have written its report and exited since the last
      // poll.
      if (auto last = read_valid()) {
        outcome = filter_discovered_adapters(*last, backend);
      } else {
        // Without any report the exit code names the outcome, for example "exit-3".
        outcome = bare(backend, report_present(report_path) ? kInvalidReport : exit_outcome(end.exitCode));
      }
      break;
    // A file that is there was already refused by the polling, so it is called invalid; only a
    // missing one is a timeout.
    case SupervisionEndKind::run_deadline:
      outcome = bare(backend, report_present(report_path) ? kInvalidReport : kOutcomeTimeout);
      break;
    // Same word as the check at the top: the run was broken off, so nothing is concluded about the
    // backend.
    case SupervisionEndKind::hard_deadline:
    case SupervisionEndKind::cancelled:
      outcome = bare(backend, kOutcomeDeferred);
      break;
    case SupervisionEndKind::supervision_error:
      outcome = make_discovery_outcome(backend, kOutcomeSupervisionError, end.error, 0, {});
      break;
  }
  // Set after the switch, since each case replaces the whole outcome and would wipe an earlier
  // value.
  outcome.abandoned = end.abandoned;
  // Must wait until the switch is done, which still reads the report and checks that it is there.
  remove_file_with_siblings(report_path);
  return outcome;
}

}  // namespace norva::launcher
