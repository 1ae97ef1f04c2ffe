// The exit observer's hand-over: what the launcher tells the short-lived observer process about
// the client it must watch, and the observer's wait for that client's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "diagnostics/src/startup.h"
#include "platform/process.h"

namespace norva::launcher {

inline constexpr size_t kMaxObserverSpecBytes = 8192;

struct Spec {
  uint32_t pid = 0;
  uint64_t created = 0;   // the platform's process creation time
  std::string directory;  // the diagnostics folder
  std::string run;
  std::string installation;
  std::string build;
  std::string backend;
  bool software = false;
  std::string checkpoint;  // "boot-confirmed" or "boot-deferred"
  std::optional<diagnostics::StartupContext> startup;
  bool operator==(const Spec&) const = default;
};
NORVA_RECORD(Spec, pid, created, directory, run, installation, build, backend, software, checkpoint, startup);

bool is_valid_observer_spec(const Spec& spec);

// The compact text; refused when it is not UTF-8 or longer than 8192 bytes.
base::Result<std::string> write_observer_spec(const Spec& spec);
// The whole of the observer's input: one object (or ten-element array), blanks around it.
base::Result<Spec> read_observer_spec(std::string_view input);

// Waits without a time limit; nothing when the wait fails or the code cannot be read. On POSIX
// only a child's code is readable, so a watched process that is not our child gives nothing.
std::optional<uint32_t> wait_for_process_exit_code(platform::Process& process);

}  // namespace norva::launcher
