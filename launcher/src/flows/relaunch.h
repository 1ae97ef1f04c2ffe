// Starting the launcher again after its executable was replaced, so that the new program repeats
// this opening.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace norva::launcher {

// Starts the program with "--repair" when `repair` is set and no argument otherwise, inheriting
// the standard handles, environment and working folder; does not wait for it.
base::Result<void> relaunch_updated_launcher(const std::filesystem::path& executable, bool repair);

#ifdef NORVA_TESTING
namespace test_hooks {
// Replaces the start of the relaunched program (its path and arguments); empty restores it.
using RelaunchStarter =
    std::function<base::Result<void>(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;
void set_relaunch_starter(RelaunchStarter starter);
}  // namespace test_hooks
#endif

}  // namespace norva::launcher
