// A verified copy of a tree: the folders and files of an inventory recreated under a new folder,
// proved afterwards by a second inventory of the copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "launcher/src/install/runtime_inventory.h"

namespace norva::launcher {

inline constexpr std::string_view kRuntimeSourceChanged = "origem mudou durante a copia";
inline constexpr std::string_view kRuntimeCopyMismatch = "hash da copia do runtime divergiu";

// `destination` must not exist; its parent must. On failure whatever was created stays, for the
// caller to remove.
base::Result<void> copy_inventory_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       const RuntimeInventory& inventory);

enum class CopyFlush {
  each_file,
  // The caller flushes the whole file system once afterwards (where the platform can).
  by_caller,
};

// Copies one file into a new file, refusing a source whose length is not `size`, and flushes the
// copy. The content is not hashed here; the copy's inventory proves it.
base::Result<void> copy_verified_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      uint64_t size, CopyFlush flush = CopyFlush::each_file);

}  // namespace norva::launcher
