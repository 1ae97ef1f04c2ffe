/*
 * Recreates an inventory's folders and files under a new folder and then proves the result. The
 * inventory, not the source tree, decides what is copied, and its sizes bound how much is read
 * from each file. Content is checked at the end, by taking an inventory of the copy and comparing
 * it with the given one.
 */
#include "launcher/src/install/runtime_copy.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::Result;

constexpr size_t kCopyChunk = 64 * 1024;

Result<void> copy_content(platform::File& from, platform::File& to, uint64_t size, std::span<std::byte> buffer) {
  // Asks for one byte more than expected to notice a file that grew. With size 10 the allowance is
  // 11: a 12-byte source stops at 11 and is refused, a 9-byte one ends at 9 and is refused too.
  // The largest size is kept as it is, since adding one would wrap to 0.
  const uint64_t allowance = size == std::numeric_limits<uint64_t>::max() ? size : size + 1;
  uint64_t copied = 0;
  while (copied < allowance) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size(), allowance - copied));
    auto got = from.read(buffer.first(wanted));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    if (auto put = to.write_all(buffer.first(*got)); !put) return put;
    copied += *got;
  }
  if (copied != size) return base::fail(std::string(kRuntimeSourceChanged));
  return {};
}

Result<void> copy_with_buffer(const fs::path& source, const fs::path& destination, uint64_t size, CopyFlush flush,
                              std::span<std::byte> buffer) {
  platform::OpenOptions reading;
  reading.follow_links = false;
  auto from = platform::File::open(source, reading);
  if (!from) return std::unexpected(std::move(from.error()));
  platform::OpenOptions writing;
  writing.access = platform::FileAccess::write;
  writing.creation = platform::Creation::create_new;
  writing.follow_links = false;
  auto to = platform::File::open(destination, writing);
  if (!to) return std::unexpected(std::move(to.error()));
  if (auto copied = copy_content(*from, *to, size, buffer); !copied) return copied;
  if (flush == CopyFlush::each_file) return to->flush();
  return {};
}

}  // namespace

Result<void> copy_verified_file(const fs::path& source, const fs::path& destination, uint64_t size, CopyFlush flush) {
  std::vector<std::byte> buffer(kCopyChunk);
  return copy_with_buffer(source, destination, size, flush, buffer);
}

Result<void> copy_inventory_tree(const fs::path& source, const fs::path& destination,
                                 const RuntimeInventory& inventory) {
  if (auto made = platform::create_directory(destination); !made) return made;
  // Linux makes the whole copy durable with one file-system flush, far cheaper than one per file.
  const CopyFlush flush = platform::kCanFlushFileSystem ? CopyFlush::by_caller : CopyFlush::each_file;
  // One buffer serves all files, sparing an allocation for each.
  std::vector<std::byte> buffer(kCopyChunk);
  for (const auto& [relative, entry] : inventory) {
    const fs::path target = inventory_path(destination, relative);
    if (entry.is_directory) {
      if (auto made = platform::create_directories(target); !made) return made;
      continue;
    }
    // A file does not rely on its folder's entry having been handled first; creating the parents
    // again is harmless.
    if (auto made = platform::create_directories(target.parent_path()); !made) return made;
    if (auto copied = copy_with_buffer(inventory_path(source, relative), target, entry.size, flush, buffer); !copied)
      return copied;
  }
  if (flush == CopyFlush::by_caller) {
    if (auto flushed = platform::flush_file_system(destination); !flushed) return flushed;
  }
  // Package mode is right for the copy at this point: the receipt is not written yet, and one
  // found here would be an error.
  auto copy = inventory_tree(destination, InventoryMode::package);
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (*copy != inventory) return base::fail(std::string(kRuntimeCopyMismatch));
  return {};
}

}  // namespace norva::launcher
