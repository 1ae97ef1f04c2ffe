// Running a staged launcher with "--selfcheck" and judging what it printed, before it may take the
// running launcher's place.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace norva::launcher {

inline constexpr std::string_view kLauncherSelfcheckToken = "norva-ambervoltic-launcher-selfcheck-ok";
inline constexpr std::chrono::seconds kSelfcheckDeadline{30};
// What the candidate may print on its standard output; a longer answer is refused.
inline constexpr size_t kSelfcheckOutputCap = 4096;

// Passes when the candidate ended by `deadline_after` its start with exit code 0 and printed exactly
// the token, a blank and `build_id`, optionally followed by one line end ("\n" or "\r\n"), compared
// byte for byte. Its error output is read and thrown away so that it never blocks on a full pipe. A
// candidate still running at the deadline, or printing more than the cap, is killed. The error says
// why the candidate failed, for tests and logs; callers show their own text.
base::Result<void> run_candidate_selfcheck(const std::filesystem::path& program, std::string_view build_id,
                                           std::chrono::milliseconds deadline_after);

}  // namespace norva::launcher
