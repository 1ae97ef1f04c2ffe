// The exit observer's record of a client that ended with a non-zero code after
// its boot was confirmed or deferred.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/src/startup.h"

namespace norva::diagnostics {

// The values the observer was handed and the exit it saw. They crossed a
// process boundary, so every one is checked again.
struct ClientExit {
  std::filesystem::path directory;  // absolute, existing
  std::string installationId;
  std::string runId;
  std::string buildId;
  std::string backend;
  bool software = false;
  std::string checkpoint;  // "boot-confirmed" or "boot-deferred"
  uint32_t processId = 0;
  int32_t exitCode = 0;  // the 32 bits of the process exit code, read as signed
  std::optional<StartupContext> startup;
};

// Spools one "runtime-error" event into the existing directory; records
// nothing when a value is refused or the code is 0. Never reports a failure.
void record_client_exit(ClientExit exit);

}  // namespace norva::diagnostics
