// The runtime copy: the folder "runtime" under the package root, from which the client is always
// started. Before each launch it is proved byte for byte equal to the active build's package, or
// rebuilt in a stage folder and swapped in with a way back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

inline constexpr std::string_view kRuntimeNeedsVersionsPackage = "runtime exige um pacote dentro de versions";
inline constexpr std::string_view kRuntimeInvalidPackageDir = "diretorio do pacote invalido";
inline constexpr std::string_view kRuntimePackageDiverged = "pacote divergiu do journal do launcher";
inline constexpr std::string_view kRuntimeNotPrepared = "runtime nao foi preparado para esta build";
inline constexpr std::string_view kRuntimeLockName = ".runtime.lock";
inline constexpr uint64_t kMaxRuntimeReceiptBytes = 4096;

// ".norva-runtime.json": the build whose package the runtime copy mirrors.
struct RuntimeReceipt {
  uint32_t schemaVersion = 1;
  InstalledBuild build;
  bool operator==(const RuntimeReceipt&) const = default;
};
NORVA_RECORD(RuntimeReceipt, schemaVersion, build);

// The compact JSON form.
base::Result<std::string> write_runtime_receipt(const RuntimeReceipt& receipt);

// True when `directory` holds a readable receipt of schema 1 naming exactly `build`.
bool runtime_receipt_matches(const std::filesystem::path& directory, const InstalledBuild& build);

// "<package_root>/runtime" when its receipt names exactly `build`. Only reads.
base::Result<std::filesystem::path> runtime_dir_for_build(const std::filesystem::path& package_root,
                                                          const InstalledBuild& build);

// Makes the runtime copy current for the journal's active build, under ".runtime.lock", and
// returns its folder under the package root's canonical path. Never writes under "versions".
base::Result<std::filesystem::path> prepare_runtime(const std::filesystem::path& package_root,
                                                    const InstalledBuild& build);

}  // namespace norva::launcher
