// The install branch: the carried launcher written and verified, the copies on disk inspected,
// the newest verified launcher staged and activated with rollback, then finished.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>

#include "setup/src/setup_launcher_probe.h"
#include "setup/src/setup_result.h"
#include "setup/src/setup_transaction_finish.h"

namespace norva::setup {

struct LauncherCandidate {
  bool verified = false;
  LauncherVersion version;  // meaningful when verified
  std::filesystem::path path;
  std::optional<LauncherProof> proof;  // present when verified; keeps the file open
  bool exists = false;                 // a plain file was there, also when rejected
};

// The four inspected names, in slot order.
inline constexpr std::array<std::string_view, 4> kCandidateNames = {"Tovrel Launcher.exe", ".launcher.previous.exe",
                                                                    ".launcher.rollback.exe", ".launcher.new"};

// Only an unsafe file (a directory, a link) or an unreadable entry ends the run; a copy that
// cannot be verified is rejected with one line on the error stream.
SetupResult<LauncherCandidate> inspect_launcher_candidate(const std::filesystem::path& path,
                                                          const LauncherProof& reference);

// The slot whose copy is the source (0 to 3), or nothing for the carried image.
std::optional<size_t> choose_launcher_source(const std::array<LauncherCandidate, 4>& slots,
                                             const LauncherVersion& embedded);

std::string launcher_copy_error(const base::Error& system_error);

}  // namespace norva::setup
