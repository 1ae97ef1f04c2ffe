/*
 * Runs the DX12 client once, with no window and null standard streams, to write a probe record,
 * then turns that record into a compatibility key. The order matters: the old record is cleared,
 * the client started and awaited, the key formed, the process ended and the record deleted. A
 * failure up to and including the forming of the key gives none.
 */
#include "launcher/src/graphics/calibration/graphics_cache.h"

#include "base/files/safe_path.h"
#include "base/time/clock.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/calibration/worker_environment.h"
#include "launcher/src/graphics/calibration/worker_supervision.h"
#include "launcher/src/graphics/records/compatibility_key.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

constexpr std::string_view kProbeFile = "graphics-compatibility-probe.json";

// True when the probe ended by itself within the wait with code 0.
bool probe_succeeded(platform::Process& process) {
  const base::MonotonicTime deadline = base::monotonic_now() + kProbeWait;
  for (;;) {
    // A deadline of now makes this a poll. An error counts as failure, an empty inner value means
    // the process still runs, and otherwise the inner value is the exit code. Polling before the
    // deadline check lets an exit during the last pause still count.
    auto ended = process.wait_until(platform::monotonic_now());
    if (!ended) return false;
    if (*ended) return **ended == 0;
    if (base::monotonic_now() >= deadline) return false;
    pause_on_worker(process, kProbePoll);
  }
}

}  // namespace

std::optional<Key> probe_graphics_compatibility(const std::filesystem::path& application_root,
                                                const std::filesystem::path& data_folder, const InstalledBuild& build) {
  auto executable = client_executable_for_backend(application_root, build, kBackendDx12);
  if (!executable) return std::nullopt;
  const std::filesystem::path probe_path = data_folder / kProbeFile;
  remove_file_with_siblings(probe_path);
  // An old probe left in place would be read as this machine's.
  if (!prepare_report_path(probe_path, ReportFolder::existing)) return std::nullopt;
  const LaunchEnvironment env = probe_environment(build.buildId, probe_path);
  auto started = platform::start_process({.program = executable->program,
                                          .environment = env.entries(),
                                          .working_directory = executable->workingDirectory,
                                          .stdin_mode = platform::StdioMode::null,
                                          .stdout_mode = platform::StdioMode::null,
                                          .stderr_mode = platform::StdioMode::null,
                                          .no_window = true});
  if (!started) return std::nullopt;
  std::optional<Key> key;
  if (probe_succeeded(started->process)) {
    // All three checks look at the build's own folder, and the flags are filled by position, so
    // their order must match the struct.
    const EnginePackageFlags packages{angle_package_complete(application_root, build.relativeDir),
                                      native_d3d11_package_complete(application_root, build.relativeDir),
                                      skia_package_complete(application_root, build.relativeDir)};
    key = compatibility_key_from_probe(probe_path, base::join_relative(application_root, build.relativeDir), packages);
  }
  (void)end_worker(started->process);
  remove_file_with_siblings(probe_path);
  return key;
}

}  // namespace norva::launcher
