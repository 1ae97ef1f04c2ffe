/*
 * Replaces one folder tree by another through renames, file by file, and can take the renames
 * back. The hold functions open the files and list what is to be moved; publish_runtime_stage
 * works through those lists and records each finished move, and restore_previous_runtime reads the
 * same lists and that record backwards. Both trees must be held before publishing, because the
 * publish and restore steps take no handles themselves. Scratch folders are removed on the same
 * principle: first hold every file, then delete. Errors stop each step at once and are returned to
 * the caller, who decides on the undo.
 */
#include "launcher/src/install/runtime_swap.h"

#include <algorithm>
#include <set>

#include "launcher/src/install/runtime_inventory.h"
#include "platform/directory_reader.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::Result;

std::unexpected<base::Error> refuse(std::string_view text) { return base::fail(std::string(text)); }

bool is_not_found(const base::Error& error) { return error.os_kind() == base::OsErrorKind::not_found; }

// Read and write access with delete sharing only.
Result<platform::File> hold_file(const fs::path& path) {
  // On systems with share modes this open fails while another process has the file open for
  // reading or writing, which is how a copy in use is noticed. Asking for write access matters
  // too: Windows does not let a running program's file be opened for writing. Delete sharing lets
  // this process rename and delete the file while it keeps the handle.
  platform::OpenOptions options;
  options.access = platform::FileAccess::read_write;
  options.share_read = false;
  options.share_write = false;
  options.share_delete = true;
  options.follow_links = false;
  return platform::File::open(path, options);
}

Result<void> hold_entry(RuntimeTreeHold& hold, const fs::path& folder, const std::string& relative) {
  // The entry is examined again because time has passed since the listing; a file replaced by a
  // link in between is refused here.
  auto status = platform::symlink_status(inventory_path(folder, relative));
  if (!status) return std::unexpected(std::move(status.error()));
  if (status->is_reparse_point || status->kind == platform::FileKind::link || status->kind == platform::FileKind::other)
    return refuse(kRuntimeRefusedLink);
  // A folder is accepted without a record, since the caller takes the folder list from the
  // inventory.
  if (status->kind == platform::FileKind::directory) return {};
  auto file = hold_file(inventory_path(folder, relative));
  if (!file) return std::unexpected(std::move(file.error()));
  hold.handles.push_back(std::move(*file));
  hold.files.push_back(relative);
  return {};
}

Result<void> hold_receipt(RuntimeTreeHold& hold, const fs::path& folder) {
  auto status = platform::symlink_status(inventory_path(folder, kRuntimeReceiptName));
  // The inventory leaves the receipt out in runtime mode, so it is looked up separately. A tree
  // without one is valid and adds nothing to the hold.
  if (!status) {
    if (is_not_found(status.error())) return {};
    return std::unexpected(std::move(status.error()));
  }
  return hold_entry(hold, folder, std::string(kRuntimeReceiptName));
}

Result<void> move_file(const fs::path& from_root, const fs::path& to_root, const std::string& relative) {
  // Both paths use the same relative name, and the target's parent folder must already exist. For
  // a damaged copy the name can be a whole folder, which moves with its content.
  return platform::move_replace(inventory_path(from_root, relative), inventory_path(to_root, relative));
}

Result<void> create_folders(const fs::path& base, const std::vector<std::string>& directories) {
  for (const auto& relative : directories) {
    if (auto made = platform::create_directories(inventory_path(base, relative)); !made) return made;
  }
  return {};
}

// Everything in a scratch folder that cannot be inventoried (a link inside, too many entries, a
// reserved name): every plain file held, every folder in the order found (a parent before its
// content), and links and special entries, which are removed as themselves and never entered.
struct ScratchHold {
  std::vector<platform::File> handles;
  std::vector<fs::path> files;
  std::vector<fs::path> others;
  std::vector<fs::path> directories;
};

// Fails, with nothing deleted, at the first entry that cannot be examined or held.
Result<void> hold_scratch_folder(ScratchHold& hold, const fs::path& folder, std::vector<fs::path>& pending) {
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return std::unexpected(std::move(reader.error()));
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(std::move(entry.error()));
    // An empty entry without an error marks the end of the folder.
    if (!*entry) return {};
    auto status = reader->status(**entry);
    if (!status) return std::unexpected(std::move(status.error()));
    fs::path path = folder / (*entry)->name;
    // A subfolder is only queued, not entered. It is recorded while its parent is being listed, so
    // it stands in `directories` before anything found inside it.
    if (status->is_plain_directory()) {
      hold.directories.push_back(path);
      pending.push_back(std::move(path));
    } else if (status->is_regular_file()) {
      auto file = hold_file(path);
      if (!file) return std::unexpected(std::move(file.error()));
      // A damaged tree may hold any number of files: where a kept handle guards nothing, none is
      // kept, so its size is not bounded by the process's open files.
      if (platform::kHasShareModes) hold.handles.push_back(std::move(*file));
      hold.files.push_back(std::move(path));
    } else {
      hold.others.push_back(std::move(path));
    }
  }
}

// The damaged scratch folder goes the way a sound one does: only once every file in it is held.
Result<void> remove_damaged_scratch_dir(const fs::path& folder) {
  ScratchHold hold;
  // Folders still to list, walked without recursion: a deep tree cannot exhaust the stack.
  std::vector<fs::path> pending{folder};
  // This loop only collects and holds. If one file anywhere in the tree is in use, the function
  // returns before the first deletion and the folder stays whole.
  while (!pending.empty()) {
    fs::path next = std::move(pending.back());
    pending.pop_back();
    if (auto held = hold_scratch_folder(hold, next, pending); !held) return held;
  }
  for (const auto& path : hold.files) {
    if (auto removed = platform::remove_file(path); !removed) return removed;
  }
  for (const auto& path : hold.others) {
    if (auto removed = platform::remove_tree(path); !removed) return removed;
  }
  // On Windows a deleted file can keep its name until its last handle closes, and its folder then
  // does not count as empty. The handles must go before the folders do.
  hold.handles.clear();
  // Reverse order puts content before its parent. With "x" and "y" at the top, "w" in "x" and "z"
  // in "y", the list is x, y, y/z, x/w, and the removal goes x/w, y/z, y, x.
  for (auto it = hold.directories.rbegin(); it != hold.directories.rend(); ++it) {
    if (auto removed = platform::remove_directory(*it); !removed) return removed;
  }
  return platform::remove_directory(folder);
}

}  // namespace

bool is_damaged_tree_error(const base::Error& error) {
  // A system error, such as a file in use or access denied, says nothing about the tree's shape,
  // so it never counts as damage. Otherwise a copy still in use could be treated as one to be
  // replaced.
  if (error.os_error()) return false;
  const std::string& text = error.root();
  return text == kRuntimeRefusedLink || text == kRuntimeReservedName || text == kRuntimeTooManyEntries ||
         text == kRuntimeInvalidSize || text == kRuntimeTooManyBytes;
}

Result<RuntimeTreeHold> hold_runtime_tree(const fs::path& folder) {
  // Only names and kinds are needed, so no file is hashed.
  auto inventory = inventory_tree(folder, InventoryMode::runtime, InventoryContent::listed_only);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  RuntimeTreeHold hold;
  for (const auto& [relative, entry] : *inventory) {
    if (entry.is_directory) hold.directories.push_back(relative);
  }
  // On an error the handles taken so far close with `hold`.
  for (const auto& [relative, entry] : *inventory) {
    if (auto held = hold_entry(hold, folder, relative); !held) return std::unexpected(std::move(held.error()));
  }
  // The receipt is added last, and the publication follows this order: the new receipt arrives
  // only after every other new file is in place.
  if (auto held = hold_receipt(hold, folder); !held) return std::unexpected(std::move(held.error()));
  return hold;
}

Result<RuntimeTreeHold> hold_damaged_runtime_tree(const fs::path& folder) {
  auto listed = platform::list_directory(folder);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<std::pair<std::string, platform::FileStatus>> entries;
  bool has_receipt = false;
  // Only the top level is listed, so links or excess entries deeper down cannot make this fail.
  // The receipt is set aside here because sorting would put it among the other names.
  for (const auto& entry : *listed) {
    std::string name = platform::path_to_utf8(entry.name);
    if (name == kRuntimeReceiptName)
      has_receipt = true;
    else
      entries.emplace_back(std::move(name), entry.status);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return InventoryPathLess()(a.first, b.first); });
  if (has_receipt) entries.emplace_back(std::string(kRuntimeReceiptName), platform::FileStatus{});
  RuntimeTreeHold hold;
  for (const auto& [name, status] : entries) {
    // Folders and links get no handle, but their names still go into `files`, which is what makes
    // them move as a whole. `directories` stays empty, so the publication removes no old folders
    // and the undo creates none.
    if (status.is_regular_file()) {
      auto file = hold_file(folder / platform::path_from_utf8(name));
      if (!file) return std::unexpected(std::move(file.error()));
      hold.handles.push_back(std::move(*file));
    }
    hold.files.push_back(name);
  }
  return hold;
}

Result<void> publish_runtime_stage(const fs::path& runtime, const fs::path& previous, const fs::path& stage,
                                   const RuntimeTreeHold& old_copy, const RuntimeTreeHold& new_copy,
                                   RuntimeMoves& moves) {
  // Only the parents of moved files are created in `previous`; empty folders of the old copy are
  // not kept there and live on in `old_copy.directories` alone. A move is recorded after it has
  // succeeded, so the record never names a file that is still in its old place.
  for (const auto& relative : old_copy.files) {
    if (auto made = platform::create_directories(inventory_path(previous, relative).parent_path()); !made) return made;
    if (auto moved = move_file(runtime, previous, relative); !moved) return moved;
    moves.moved_out.push_back(relative);
  }
  // By now the old folders should be empty. A file that was not in the hold keeps its folder from
  // being removed, and the publication stops before any new file comes in. Folders that both
  // copies share are removed here and made again by the next step.
  if (auto removed = remove_directories_deepest_first(runtime, old_copy.directories); !removed) return removed;
  if (auto made = create_folders(runtime, new_copy.directories); !made) return made;
  for (const auto& relative : new_copy.files) {
    if (auto moved = move_file(stage, runtime, relative); !moved) return moved;
    moves.moved_in.push_back(relative);
  }
  return {};
}

Result<void> restore_previous_runtime(const fs::path& runtime, const fs::path& previous, const fs::path& stage,
                                      const RuntimeTreeHold& old_copy, const RuntimeTreeHold& new_copy,
                                      const RuntimeMoves& moves) {
  // The new files leave first, to free the names for the old ones. Their folders in the stage are
  // still there, because the publication moves only files out of it.
  for (auto it = moves.moved_in.rbegin(); it != moves.moved_in.rend(); ++it) {
    if (auto moved = move_file(runtime, stage, *it); !moved) return moved;
  }
  const std::set<std::string> old_directories(old_copy.directories.begin(), old_copy.directories.end());
  std::vector<std::string> stage_only;
  // Only folders unknown to the old copy are removed. With old folders "bin" and "data" and new
  // ones "bin" and "mods", "mods" goes, "bin" stays and "data" is created again. If the
  // publication failed before making "mods", its absence is accepted.
  for (const auto& relative : new_copy.directories) {
    if (!old_directories.contains(relative)) stage_only.push_back(relative);
  }
  if (auto removed = remove_directories_deepest_first(runtime, stage_only); !removed) return removed;
  // This brings back the old copy's empty folders too, and it must come before the moves, which
  // need their parent folders.
  if (auto made = create_folders(runtime, old_copy.directories); !made) return made;
  for (auto it = moves.moved_out.rbegin(); it != moves.moved_out.rend(); ++it) {
    if (auto moved = move_file(previous, runtime, *it); !moved) return moved;
  }
  return {};
}

Result<void> remove_directories_deepest_first(const fs::path& base, const std::vector<std::string>& directories) {
  std::vector<std::string> order = directories;
  // The paths "a", "a/b", "a/b/c", "d" have depths 1, 2, 3, 1 and become "a/b/c", "a/b", "a", "d",
  // so each folder comes after its content. unique drops only neighbouring repeats; a repeat
  // further apart is tried twice, and the second try ends in the accepted not_found.
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return inventory_depth(a) > inventory_depth(b); });
  order.erase(std::unique(order.begin(), order.end()), order.end());
  for (const auto& relative : order) {
    auto removed = platform::remove_directory(inventory_path(base, relative));
    if (!removed && !is_not_found(removed.error())) return removed;
  }
  return {};
}

Result<void> remove_runtime_scratch_dir(const fs::path& package_root, std::string_view name) {
  // The name is compared with the two constants before a path is built from it, so a name like
  // ".." or a longer path cannot reach the deletion.
  if (name != kRuntimePreviousName && name != kRuntimeStageName) return refuse(kRuntimeCleanupOutside);
  const fs::path folder = package_root / platform::path_from_utf8(name);
  auto status = platform::symlink_status(folder);
  // A folder that is already gone counts as removed, so the cleanup can be repeated.
  if (!status) {
    if (is_not_found(status.error())) return {};
    return std::unexpected(std::move(status.error()));
  }
  // A linked root would be refused by the inventory with the same text as a link inside the tree,
  // and that text counts as damage. This check comes first so that the folder behind the link is
  // not emptied by the branch for damaged trees.
  if (status->is_reparse_point || status->kind == platform::FileKind::link) return refuse(kRuntimeRefusedLink);
  auto hold = hold_runtime_tree(folder);
  if (!hold) {
    // What a failed swap left of a damaged copy can never be inventoried; it is held and removed
    // without the inventory's rules, so it does not stay for ever.
    if (status->kind == platform::FileKind::directory && is_damaged_tree_error(hold.error()))
      return remove_damaged_scratch_dir(folder);
    return std::unexpected(std::move(hold.error()));
  }
  // The files are deleted while their handles are still open, which delete sharing permits, so no
  // other process can start using one midway.
  for (const auto& relative : hold->files) {
    if (auto removed = platform::remove_file(inventory_path(folder, relative)); !removed) return removed;
  }
  std::vector<std::string> directories = std::move(hold->directories);
  // Released only after the last file is deleted and before the first folder is removed, for the
  // same reason as in remove_damaged_scratch_dir.
  hold->release();
  if (auto removed = remove_directories_deepest_first(folder, directories); !removed) return removed;
  return platform::remove_directory(folder);
}

}  // namespace norva::launcher
