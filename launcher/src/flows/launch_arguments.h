// How the run flow reads its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace norva::launcher {

using Arguments = std::vector<std::string>;

struct LaunchArguments {
  bool repair = false;
  bool selfcheck = false;
  std::optional<std::string> adopt;  // set when the first argument is "--adopt"; value may be empty
  bool adopt_without_value = false;
  std::optional<std::string> restart_after_client;  // the raw value; absent without the switch
  bool restart_without_value = false;
  // Arguments offered to the link parsers, in order.
  std::vector<std::string> link_candidates;
};

// With "--link" first (the registered URL-scheme command), the next argument
// is the only link candidate and every other argument, switches included, is
// ignored: a link that carries quotes cannot smuggle in switches.
LaunchArguments read_launch_arguments(const Arguments& args);

// The pid after "--restart-after-client": decimal digits with an optional
// leading "+", fitting 32 bits, not 0 and not our own id.
base::Result<uint32_t> parse_restart_pid(const std::string& value, uint32_t own_pid);

}  // namespace norva::launcher
