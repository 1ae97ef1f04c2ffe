// The repair run (started by the setup after every install): the channel's current build is
// installed afresh, the graphics calibration wiped and the client launched; the outcome goes to
// "repair-result.json" in the launcher root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "launcher/src/boot/boot_state.h"
#include "launcher/src/failure/failure_classification.h"
#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"
#include "launcher/src/state/launcher_state.h"
#include "launcher/src/state/state_journal.h"
#include "platform/file.h"

namespace norva::launcher {

inline constexpr const char* kRepairFailed = "NRV-UPD-004: reparo da instalacao nao concluido";

BootResult repair_installation(const std::filesystem::path& app_root, const std::filesystem::path& launcher_root,
                               StateJournal& journal, LauncherState& state, const LauncherHttpClients& clients,
                               const TrustedReleaseKeys& keys);

std::optional<FailureDiagnosis> classify_run_error(const base::Error& error);

base::Error channel_without_initial_version_error();

// The seven keys of "repair-result.json", in byte order.
json::Value repair_result_value(const BootResult& outcome, const LauncherState& state, uint64_t recorded_at_unix_ms);

// Repairs, records the result, renews the offline authorisation after a confirmed boot and gives
// the run's end. Takes over the lock.
base::Result<void> run_repair_branch(platform::File lock, const std::filesystem::path& app_root,
                                     const std::filesystem::path& launcher_root, StateJournal& journal,
                                     LauncherState& state, const LauncherHttpClients& clients,
                                     const TrustedReleaseKeys& keys);

}  // namespace norva::launcher
