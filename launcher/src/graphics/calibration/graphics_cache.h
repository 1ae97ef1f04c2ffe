// The compatibility key of this machine and build: a short probe run of the client, then the key
// formed from its record, the package's engine files and the backends its packages allow.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

inline constexpr std::chrono::milliseconds kProbeWait{5'000};
inline constexpr std::chrono::milliseconds kProbePoll{20};

// None on any failure, silently: callers work without a key.
std::optional<Key> probe_graphics_compatibility(const std::filesystem::path& application_root,
                                                const std::filesystem::path& data_folder, const InstalledBuild& build);

}  // namespace norva::launcher
