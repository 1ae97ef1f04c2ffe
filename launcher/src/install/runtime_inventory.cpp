/*
 * Describes a folder tree as a sorted map from relative path to kind, size and SHA-256. A walk
 * first lists the tree and applies the limits and refusals, then the recorded files are hashed
 * together and their digests are put into the map. Relative paths use "/" whatever the platform,
 * and the map's own ordering gives equal trees the same sequence and so the same overall hash.
 */
#include "launcher/src/install/runtime_inventory.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "launcher/src/install/file_hashing.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::Result;

std::unexpected<base::Error> refuse(std::string_view text) { return base::fail(std::string(text)); }

// The separator sorts before every byte of a name, which makes a plain byte comparison of the
// joined texts equal to a comparison component by component.
unsigned rank(char c) { return c == '/' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; }

// A file still to be hashed; its path is also the key under which the digest is stored later.
struct FileSlot {
  std::string relative;
  uint64_t size = 0;
};

// Made for a single run(): the totals and the error are not reset. The results are read, and moved
// out, through the accessors afterwards.
class TreeWalk {
 public:
  TreeWalk(fs::path root, InventoryMode mode) : root_(std::move(root)), mode_(mode) {}

  // Lists the whole tree. Files are only recorded here; the first refusal or system error ends
  // the walk and is kept, to be weighed against the hashing of the files recorded before it.
  void run() {
    // The empty text stands for the root itself. Folders found on the way are pushed here, so the
    // walk needs no recursion and the last folder found is listed first.
    std::vector<std::string> pending{std::string()};
    while (!pending.empty() && !error_) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      auto listed = platform::list_directory(inventory_path(root_, folder));
      if (!listed) {
        error_ = std::move(listed.error());
        return;
      }
      for (const auto& entry : *listed) {
        std::string name = platform::path_to_utf8(entry.name);
        std::string relative = folder.empty() ? name : folder + "/" + name;
        if (auto added = add(relative, entry.status, pending); !added) {
          error_ = std::move(added.error());
          return;
        }
      }
    }
  }

  RuntimeInventory& inventory() { return inventory_; }
  std::vector<FileSlot>& files() { return files_; }
  std::optional<base::Error>& error() { return error_; }

 private:
  Result<void> add(const std::string& relative, const platform::FileStatus& status, std::vector<std::string>& pending) {
    if (status.is_reparse_point || status.kind == platform::FileKind::link || status.kind == platform::FileKind::other)
      return refuse(kRuntimeRefusedLink);
    const bool directory = status.kind == platform::FileKind::directory;
    // The whole relative path is compared, so only the name at the top is reserved; the same name
    // inside a subfolder is an ordinary entry. In a package it is refused because the copy's
    // receipt takes that place.
    if (relative == kRuntimeReceiptName) {
      if (mode_ == InventoryMode::package || directory) return refuse(kRuntimeReservedName);
      return {};  // the runtime copy's own receipt
    }
    // Tested before the insertion, so the map never holds more than kMaxInventoryEntries. Folders
    // count as entries too.
    if (inventory_.size() >= kMaxInventoryEntries || inventory_depth(relative) > kMaxInventoryDepth)
      return refuse(kRuntimeTooManyEntries);
    if (directory) {
      pending.push_back(relative);
      inventory_.emplace(relative, InventoryEntry{.is_directory = true});
      return {};
    }
    auto total = add_inventory_bytes(bytes_, status.size);
    if (!total) return std::unexpected(std::move(total.error()));
    bytes_ = *total;
    inventory_.emplace(relative, InventoryEntry{.size = status.size});
    files_.push_back({relative, status.size});
    return {};
  }

  fs::path root_;
  InventoryMode mode_;
  RuntimeInventory inventory_;
  std::vector<FileSlot> files_;  // in the order the walk reached them
  uint64_t bytes_ = 0;
  std::optional<base::Error> error_;
};

}  // namespace

// Sorts a folder's content directly after the folder. "a/b" comes before "a-b" because "/" ranks 0
// and "-" ranks 46, although "-" (45) is below "/" (47) as a plain byte.
bool InventoryPathLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return rank(x) < rank(y); });
}

std::string inventory_sha256_hex(const RuntimeInventory& inventory) {
  base::Sha256 hash;
  for (const auto& [path, entry] : inventory) {
    // The path's length first, so no two inventories serialize alike.
    uint8_t head[17] = {};
    // Both numbers are written lowest byte first, independent of the machine: the path "bin" gives
    // 3 in head[0] and zeros up to head[7]; the size fills head[8] to head[15]. Changing this
    // layout changes every resulting hash.
    const uint64_t fields[2] = {path.size(), entry.size};
    for (size_t f = 0; f < 2; ++f)
      for (size_t i = 0; i < 8; ++i) head[f * 8 + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
    head[16] = entry.is_directory ? 'd' : 'f';
    hash.update(std::span<const uint8_t>(head));
    hash.update(path);
    hash.update(std::span<const uint8_t>(entry.sha256));
  }
  return base::to_hex(hash.finish());
}

Result<uint64_t> add_inventory_bytes(uint64_t total, uint64_t size) {
  // Compares with the room left instead of adding first, since the sum could wrap: with a total 5
  // below the maximum, a size of 6 is refused. A sum equal to kMaxInventoryBytes is still allowed.
  if (size > std::numeric_limits<uint64_t>::max() - total) return refuse(kRuntimeInvalidSize);
  if (total + size > kMaxInventoryBytes) return refuse(kRuntimeTooManyBytes);
  return total + size;
}

// Joins piece by piece so that each name is converted from UTF-8 on its own. An empty `relative`
// yields `base`, which is how the walk lists its root.
fs::path inventory_path(const fs::path& base, std::string_view relative) {
  fs::path out = base;
  while (!relative.empty()) {
    size_t cut = relative.find('/');
    out /= platform::path_from_utf8(relative.substr(0, cut));
    relative = cut == std::string_view::npos ? std::string_view() : relative.substr(cut + 1);
  }
  return out;
}

size_t inventory_depth(std::string_view relative) {
  // Counts components, not separators: "bin/Quillet.exe" has one slash and depth 2, and the empty
  // root path has depth 0.
  return relative.empty() ? 0 : static_cast<size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

Result<RuntimeInventory> inventory_tree(const fs::path& root, InventoryMode mode, InventoryContent content) {
  auto status = platform::symlink_status(root);
  if (!status) return std::unexpected(std::move(status.error()));
  // The walk checks the entries it lists but not its own root, so the root is checked here.
  if (status->is_reparse_point || status->kind == platform::FileKind::link) return refuse(kRuntimeRefusedLink);
  if (status->kind != platform::FileKind::directory) return refuse(kRuntimeNotDirectory);

  TreeWalk walk(root, mode);
  walk.run();
  // Without hashing, the digests keep their initial value; such an inventory is not comparable
  // with a hashed one.
  if (content == InventoryContent::listed_only) {
    if (walk.error()) return std::unexpected(std::move(*walk.error()));
    return std::move(walk.inventory());
  }
  // Every file the walk recorded came before its error, if any; a file that fails to hash is
  // therefore the earlier failure.
  std::vector<FileHashJob> jobs;
  jobs.reserve(walk.files().size());
  for (const auto& file : walk.files()) jobs.push_back({inventory_path(root, file.relative), file.size});
  auto digests = hash_files(jobs);
  if (!digests) return std::unexpected(std::move(digests.error().error));
  if (walk.error()) return std::unexpected(std::move(*walk.error()));
  // Jobs, files and digests share one order, so index i names the same file in all three. The
  // lookup cannot miss, as the walk adds a file to the map and to the list together.
  for (size_t i = 0; i < jobs.size(); ++i)
    walk.inventory().find(walk.files()[i].relative)->second.sha256 = (*digests)[i];
  return std::move(walk.inventory());
}

}  // namespace norva::launcher
