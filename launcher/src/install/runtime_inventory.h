// The inventory of a folder tree: every folder and plain file under it, files with their size and
// SHA-256, in a fixed order. Two inventories that compare equal mean two trees with the same
// content, which is how the runtime copy is proved identical to its package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/crypto/crypto.h"
#include "base/error.h"

namespace norva::launcher {

// Refusal texts of the runtime copy; the failure rules and the tests know them byte for byte.
inline constexpr std::string_view kRuntimeNotDirectory = "runtime nao e diretorio";
inline constexpr std::string_view kRuntimeRefusedLink = "runtime recusou link/reparse point ou arquivo especial";
inline constexpr std::string_view kRuntimeReservedName = "nome reservado no pacote de origem";
inline constexpr std::string_view kRuntimeTooManyEntries = "inventario do runtime excedeu o limite";
inline constexpr std::string_view kRuntimeInvalidSize = "tamanho invalido";
inline constexpr std::string_view kRuntimeTooManyBytes = "runtime excedeu o limite de bytes";
inline constexpr std::string_view kRuntimeFileChanged = "arquivo mudou durante a leitura";

// The receipt's name at the top of a runtime copy, never part of a package.
inline constexpr std::string_view kRuntimeReceiptName = ".norva-runtime.json";

inline constexpr size_t kMaxInventoryEntries = 20000;
inline constexpr size_t kMaxInventoryDepth = 32;
inline constexpr uint64_t kMaxInventoryBytes = 8ull * 1024 * 1024 * 1024;

struct InventoryEntry {
  bool is_directory = false;
  uint64_t size = 0;               // files: from the entry's metadata
  base::Sha256Digest sha256 = {};  // files: of the content; all zero when not hashed
  bool operator==(const InventoryEntry&) const = default;
};

// Relative paths, components joined by "/", ordered component by component by their UTF-8 bytes,
// so a folder sorts directly before its content ("a", "a/b", "a.txt").
struct InventoryPathLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

using RuntimeInventory = std::map<std::string, InventoryEntry, InventoryPathLess>;

enum class InventoryMode {
  package,  // the receipt name directly under the root is refused
  runtime,  // a receipt file directly under the root is left out; a folder of that name is refused
};

enum class InventoryContent {
  hashed,
  // Sizes only, no file opened: for listings whose hashes nobody compares.
  listed_only,
};

// Lists and hashes the tree under `root` without following links; any link, reparse point or
// special file in it is refused. At most kMaxInventoryEntries entries, kMaxInventoryDepth
// components per path and kMaxInventoryBytes in all, each checked before the entry is added.
// Files are hashed on several threads; the result and the error are those of a walk that hashes
// each file as it reaches it.
base::Result<RuntimeInventory> inventory_tree(const std::filesystem::path& root, InventoryMode mode,
                                              InventoryContent content = InventoryContent::hashed);

// One SHA-256 (lowercase hex) over a whole inventory: its paths, kinds, sizes and file hashes in
// order. Equal digests mean equal inventories.
std::string inventory_sha256_hex(const RuntimeInventory& inventory);

// `total` + `size` within kMaxInventoryBytes, or the refusal for the sum.
base::Result<uint64_t> add_inventory_bytes(uint64_t total, uint64_t size);

// `relative` ("a/b") under `base`, one component at a time.
std::filesystem::path inventory_path(const std::filesystem::path& base, std::string_view relative);

// The number of components of a relative inventory path.
size_t inventory_depth(std::string_view relative);

}  // namespace norva::launcher
