// Unpacking a verified release package into a fresh staging folder, refusing
// anything that could land outside it, collide on a case-insensitive disk,
// replace a file, create a link or expand past the package's budget.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "launcher/src/install/runtime_inventory.h"

namespace norva::launcher {

// `staging` must not exist and its parent must. On failure the one-line
// error is the message the failure rules know; whatever was created stays
// for the caller to remove. On success: the inventory of what was written, the
// files hashed from the bytes written, as `inventory_tree` lists a package.
base::Result<RuntimeInventory> extract_package(const std::filesystem::path& package,
                                               const std::filesystem::path& staging, uint64_t declared_package_size);

}  // namespace norva::launcher
