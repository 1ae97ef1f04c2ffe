// The process-wide diagnostics run: where events are spooled, the identifiers
// every event carries, and the channel to the upload thread. Recording is best
// effort: nothing here reports a failure or changes the caller's course.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto/token.h"
#include "base/json/json.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/upload_channel.h"
#include "diagnostics/src/lib/upload_state.h"

namespace norva::diagnostics {

using base::new_prefixed_id;
using base::now_unix_ms;

// Installed once per process and never changed or removed afterwards.
struct DiagnosticsState {
  UploadSender uploadSender;
  std::filesystem::path directory;
  std::string runId;  // "run_" and 32 lowercase hexadecimal digits
  std::string installationId;
  std::string buildId;
  std::string source;  // "launcher"; the library also knows "native"
  std::shared_ptr<UploadState> uploadState;
};

// Installs the run of this process and starts the upload thread. An
// installation id that is not 8 to 128 bytes beginning "install_" installs
// nothing; a malformed run id is replaced by a fresh one; a second call
// changes nothing.
void start_diagnostics(std::string installationId, std::string buildId, std::string source,
                       std::filesystem::path directory, std::optional<std::string> runId);

// The installed run, or null before one was installed.
const DiagnosticsState* diagnostics_state();

// Spools an event of source "launcher" under the installed run; nothing before
// a run is installed.
void record_launcher_event(std::string_view kind, json::Value data, std::string_view buildId);

// Asks the upload thread to hurry; dropped when the channel is full or gone.
void request_flush();

json::Value json_string_value(std::string_view text);

// prefix, "_" and 32 lowercase hexadecimal digits, as new_prefixed_id makes.
bool is_prefixed_id(std::string_view text, std::string_view prefix);

// A build id as events and the startup context carry it: 1 to 128 ASCII letters, digits, "-", "." and "_".
bool is_diagnostics_build_id(std::string_view id);

#ifdef NORVA_TESTING
namespace test_hooks {
// Forgets the installed run, so a test can start another one. Only while no
// other thread uses the run.
void reset_diagnostics();
}  // namespace test_hooks
#endif

}  // namespace norva::diagnostics
