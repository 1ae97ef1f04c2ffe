// The swap of the runtime copy: every file of the old copy and of the new one is held so that no
// other process can use it, the old entries move out and the new ones in by renames, and a swap
// that stops half way can be undone. The same holds guard the removal of the scratch folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace norva::launcher {

inline constexpr std::string_view kRuntimeCleanupOutside = "limpeza fora dos diretorios do runtime";
inline constexpr std::string_view kRuntimeStageName = ".runtime-stage";
inline constexpr std::string_view kRuntimePreviousName = ".runtime-previous";

struct RuntimeTreeHold {
  // Open for reading and writing and shared for deletion only: nobody else can read or write a
  // held file, while this process can still rename and delete it.
  std::vector<platform::File> handles;
  std::vector<std::string> files;        // inventory order, the receipt last when present
  std::vector<std::string> directories;  // inventory order

  void release() { handles.clear(); }
};

// Relative file paths ("a/b") moved during one swap, in the order of the moves.
struct RuntimeMoves {
  std::vector<std::string> moved_out;  // runtime -> previous
  std::vector<std::string> moved_in;   // stage -> runtime
};

base::Result<RuntimeTreeHold> hold_runtime_tree(const std::filesystem::path& folder);

// A runtime copy that cannot be inventoried (a link, too many entries, a reserved name inside) is
// damaged, not in use: it is replaced as a whole instead of being kept for ever.
bool is_damaged_tree_error(const base::Error& error);

// The hold of a damaged copy: its top-level entries, each moved as a whole (a folder with its
// content, a link as itself); top-level files are held, the receipt comes last, and there are no
// folders to recreate or remove.
base::Result<RuntimeTreeHold> hold_damaged_runtime_tree(const std::filesystem::path& folder);

// Moves the old copy's files to `previous`, removes its folders, then moves the stage's files in.
base::Result<void> publish_runtime_stage(const std::filesystem::path& runtime, const std::filesystem::path& previous,
                                         const std::filesystem::path& stage, const RuntimeTreeHold& old_copy,
                                         const RuntimeTreeHold& new_copy, RuntimeMoves& moves);

// Undoes the moves a failed publication recorded, the latest first.
base::Result<void> restore_previous_runtime(const std::filesystem::path& runtime, const std::filesystem::path& previous,
                                            const std::filesystem::path& stage, const RuntimeTreeHold& old_copy,
                                            const RuntimeTreeHold& new_copy, const RuntimeMoves& moves);

// Removes ".runtime-stage" or ".runtime-previous" under the package root, only after every file
// in it could be held; any other name is refused before anything is read.
base::Result<void> remove_runtime_scratch_dir(const std::filesystem::path& package_root, std::string_view name);

// Removes the empty folders `base/<path>`, deepest first; one already gone is fine.
base::Result<void> remove_directories_deepest_first(const std::filesystem::path& base,
                                                    const std::vector<std::string>& directories);

}  // namespace norva::launcher
