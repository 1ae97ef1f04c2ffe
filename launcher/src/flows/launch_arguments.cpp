/*
 * Turns the raw argument list into the switches the run acts on and the texts left for the link
 * parsers. Switch fields are filled by position checks and searches, then a separate walk over the
 * same list collects the link candidates in order. A restart value stays raw text at this stage;
 * parse_restart_pid judges it later, so a malformed pid surfaces as that call's error.
 */
#include "launcher/src/flows/launch_arguments.h"

#include <algorithm>
#include <limits>

namespace norva::launcher {
namespace {

// Walks the arguments skipping what the link stores must not see: the
// "--adopt" and "--restart-after-client" values and every "--" switch.
std::vector<std::string> links_in(const Arguments& args) {
  std::vector<std::string> links;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--adopt" || arg == "--restart-after-client") {
      // Steps over the value as well, wherever the switch stands, even where a later "--adopt"
      // does not set `adopt`.
      ++i;
      continue;
    }
    if (arg.size() >= 2 && arg.starts_with("--")) continue;
    links.push_back(arg);
  }
  return links;
}

}  // namespace

LaunchArguments read_launch_arguments(const Arguments& args) {
  LaunchArguments out;
  if (!args.empty() && args[0] == "--link") {
    if (args.size() > 1) out.link_candidates.push_back(args[1]);
    return out;
  }
  out.selfcheck = !args.empty() && args[0] == "--selfcheck";
  out.repair = std::find(args.begin(), args.end(), "--repair") != args.end();
  if (!args.empty() && args[0] == "--adopt") {
    if (args.size() > 1)
      out.adopt = args[1];
    else
      out.adopt_without_value = true;
  }
  auto restart = std::find(args.begin(), args.end(), "--restart-after-client");
  if (restart != args.end()) {
    if (restart + 1 != args.end())
      out.restart_after_client = *(restart + 1);
    else
      out.restart_without_value = true;
  }
  out.link_candidates = links_in(args);
  return out;
}

base::Result<uint32_t> parse_restart_pid(const std::string& value, uint32_t own_pid) {
  auto invalid = [] { return base::fail("pedido de reinicio do cliente invalido"); };
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return invalid();
  uint64_t pid = 0;
  for (char c : digits) {
    pid = pid * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the product above starts from at most 4294967295 and cannot
    // wrap 64 bits, however long the text is.
    if (pid > std::numeric_limits<uint32_t>::max()) return invalid();
  }
  // Compared as a number: with own id 4242, "+4242" and "04242" are refused too.
  if (pid == 0 || pid == own_pid) return invalid();
  return static_cast<uint32_t>(pid);
}

}  // namespace norva::launcher
