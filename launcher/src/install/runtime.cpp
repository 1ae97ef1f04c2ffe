/*
 * Keeps the runtime folder equal to the active build's package. Preparation takes a lock,
 * validates the build's paths and package, and takes an inventory of the package; a copy whose
 * receipt and inventory both agree is reused, otherwise a new one is built in a stage folder and
 * swapped in. The receipt is a quick first test, and the inventory comparison is the proof. When
 * the swap fails, the recorded moves are undone so that the former copy comes back.
 */
#include "launcher/src/install/runtime.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/files/file_io.h"
#include "base/files/safe_path.h"
#include "launcher/src/install/adoption.h"
#include "launcher/src/install/runtime_copy.h"
#include "launcher/src/install/runtime_inventory.h"
#include "launcher/src/install/runtime_swap.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::Result;

std::unexpected<base::Error> refuse(std::string_view text) { return base::fail(std::string(text)); }

bool is_link(const platform::FileStatus& status) {
  return status.is_reparse_point || status.kind == platform::FileKind::link;
}

// Opens or creates the lock file and tries the lock without waiting, so a second launcher at work
// on the same root gets an error at once. The lock belongs to the returned File: the caller must
// keep it alive for as long as it touches the runtime or scratch folders.
Result<platform::File> take_runtime_lock(const fs::path& root) {
  const fs::path path = root / platform::path_from_utf8(kRuntimeLockName);
  auto status = platform::symlink_status(path);
  // Only a link that is really there is refused; a failed status, as for a file not yet created,
  // goes on to the open, which reports any real trouble.
  if (status && is_link(*status)) return refuse(kRuntimeRefusedLink);
  platform::OpenOptions options;
  options.access = platform::FileAccess::read_write;
  options.creation = platform::Creation::open_always;
  options.follow_links = false;
  auto file = platform::File::open(path, options);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto locked = file->try_lock_exclusive(); !locked) return std::unexpected(std::move(locked.error()));
  return std::move(*file);
}

// Must pass before walk_to_package, which appends the parts as they are. "versions/abc" has two
// parts and passes; "versions" alone names no package, and "other/abc" lies outside the folder, so
// both are refused.
Result<void> check_build_paths(const InstalledBuild& build) {
  const auto parts = base::split_windows_path(build.relativeDir).parts;
  if (build.relativeDir.empty() || !base::is_safe_relative_path(build.relativeDir) || build.entrypoint.empty() ||
      !base::is_safe_relative_path(build.entrypoint) || parts.size() < 2 || parts[0] != "versions")
    return refuse(kRuntimeNeedsVersionsPackage);
  return {};
}

// The package folder, reached one component at a time without passing through a link.
Result<fs::path> walk_to_package(const fs::path& root, const std::string& relative_dir) {
  fs::path here = root;
  for (const auto& part : base::split_windows_path(relative_dir).parts) {
    here /= platform::path_from_utf8(part);
    auto status = platform::symlink_status(here);
    if (!status) return std::unexpected(std::move(status.error()));
    // Checked at each level, not just the last, because a link in the middle would lead the walk
    // out of the package root.
    if (is_link(*status)) return refuse(kRuntimeRefusedLink);
    if (status->kind != platform::FileKind::directory) return refuse(kRuntimeInvalidPackageDir);
  }
  return here;
}

// Adopts the package on disk afresh and demands the same InstalledBuild, so a package that changed
// since the state was written is not copied.
Result<void> check_package_matches(const fs::path& root, const InstalledBuild& build) {
  auto adopted = adopt_preinstalled_package(root, build.relativeDir);
  if (!adopted) return base::fail(adopted.error().to_string());
  if (*adopted != build) return refuse(kRuntimePackageDiverged);
  return {};
}

// The copy keeps no permission bits: POSIX needs the execute bits to start the client (Windows
// has none).
void mark_entrypoint_executable([[maybe_unused]] const fs::path& stage, [[maybe_unused]] const InstalledBuild& build) {
#ifndef _WIN32
  fs::path entry = stage;
  // Appends the entrypoint piece by piece. For "bin/Quillet.exe", 15 characters, the first cut is
  // 3 and adds "bin"; from 4 no slash is found, so the cut becomes 15 and adds "Quillet.exe";
  // start is then 16 and the loop ends. Empty pieces are skipped.
  for (size_t start = 0; start <= build.entrypoint.size();) {
    size_t cut = std::min(build.entrypoint.find('/', start), build.entrypoint.size());
    if (cut > start) entry /= platform::path_from_utf8(build.entrypoint.substr(start, cut - start));
    start = cut + 1;
  }
  std::error_code ignored;
  fs::permissions(entry, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ignored);
#endif
}

// Has to run after copy_inventory_tree: that proves the stage with a package inventory, which
// refuses the receipt's name at the top. create_new makes an existing receipt an error rather than
// overwriting it.
Result<void> write_stage_receipt(const fs::path& stage, const InstalledBuild& build) {
  platform::OpenOptions options;
  options.access = platform::FileAccess::write;
  options.creation = platform::Creation::create_new;
  options.follow_links = false;
  auto file = platform::File::open(stage / platform::path_from_utf8(kRuntimeReceiptName), options);
  if (!file) return std::unexpected(std::move(file.error()));
  auto receipt = write_runtime_receipt(RuntimeReceipt{1, build});
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (auto written = file->write_all(*receipt); !written) return written;
  return file->flush();
}

void remove_scratch_quietly(const fs::path& root, std::string_view name) {
  (void)remove_runtime_scratch_dir(root, name);
}

// One rebuild of the runtime copy, run under the lock of prepare_runtime. The build and the
// inventory are held by reference, so the object must not outlive the caller's own.
struct Rebuild {
  fs::path root;
  fs::path package;
  const InstalledBuild& build;
  const RuntimeInventory& package_inventory;
  bool runtime_exists;

  Result<fs::path> run() {
    const fs::path runtime = root / "runtime";
    const fs::path stage = root / platform::path_from_utf8(kRuntimeStageName);
    const fs::path previous = root / platform::path_from_utf8(kRuntimePreviousName);
    // An interrupted run may have left a stage, and the copy needs a destination that does not
    // exist.
    if (auto removed = remove_runtime_scratch_dir(root, kRuntimeStageName); !removed)
      return std::unexpected(std::move(removed.error()));
    if (auto copied = copy_inventory_tree(package, stage, package_inventory); !copied)
      return std::unexpected(std::move(copied.error()));
    mark_entrypoint_executable(stage, build);
    if (auto written = write_stage_receipt(stage, build); !written) return std::unexpected(std::move(written.error()));
    // Done only once the new stage is complete, so a failed copy leaves the previous folder
    // untouched.
    if (auto removed = remove_runtime_scratch_dir(root, kRuntimePreviousName); !removed)
      return std::unexpected(std::move(removed.error()));

    // Both trees are held before the first move, so a tree that cannot be held ends the rebuild
    // while the runtime is still as it was.
    auto old_copy = hold_old_copy(runtime);
    if (!old_copy) return std::unexpected(std::move(old_copy.error()));
    auto new_copy = hold_runtime_tree(stage);
    if (!new_copy) return std::unexpected(std::move(new_copy.error()));
    if (auto made = platform::create_directory(previous); !made) return std::unexpected(std::move(made.error()));
    // On a first run there is no runtime folder, so an empty one is made for the publishing step
    // to work on.
    if (!runtime_exists) {
      if (auto made = platform::create_directory(runtime); !made) return std::unexpected(std::move(made.error()));
    }

    // Filled in while publishing and read by the restore, which needs it to know how far the swap
    // came.
    RuntimeMoves moves;
    auto published = publish_runtime_stage(runtime, previous, stage, *old_copy, *new_copy, moves);
    if (published) {
      old_copy->release();
      new_copy->release();
      remove_scratch_quietly(root, kRuntimePreviousName);
      remove_scratch_quietly(root, kRuntimeStageName);
      return runtime;
    }
    auto restored = restore_previous_runtime(runtime, previous, stage, *old_copy, *new_copy, moves);
    old_copy->release();
    new_copy->release();
    // The restore failed too: both errors are reported, and the scratch folders stay because they
    // may hold the only remaining pieces of the former copy.
    if (!restored)
      return base::fail("publicacao falhou: " + published.error().to_string() +
                        "; restauracao pendente: " + restored.error().to_string());
    // The stage is left behind here; the next rebuild starts by removing it.
    remove_scratch_quietly(root, kRuntimePreviousName);
    return std::unexpected(std::move(published.error()));
  }

  Result<RuntimeTreeHold> hold_old_copy(const fs::path& runtime) const {
    // With no runtime there is nothing to hold, and an empty hold lets the later steps run
    // unchanged.
    if (!runtime_exists) return RuntimeTreeHold{};
    auto hold = hold_runtime_tree(runtime);
    // A copy that cannot even be listed as a runtime copy is replaced as a whole.
    if (!hold && is_damaged_tree_error(hold.error())) return hold_damaged_runtime_tree(runtime);
    return hold;
  }
};

}  // namespace

Result<std::string> write_runtime_receipt(const RuntimeReceipt& receipt) { return json::to_json(receipt); }

// Any trouble, from a missing file to a receipt that does not parse, counts as no match. For
// prepare_runtime that simply means a rebuild.
bool runtime_receipt_matches(const fs::path& directory, const InstalledBuild& build) {
  const fs::path path = directory / platform::path_from_utf8(kRuntimeReceiptName);
  auto status = platform::symlink_status(path);
  if (!status || !status->is_regular_file() || status->size > kMaxRuntimeReceiptBytes) return false;
  platform::OpenOptions options;
  options.follow_links = false;
  auto file = platform::File::open(path, options);
  if (!file) return false;
  auto text = base::read_capped(*file, kMaxRuntimeReceiptBytes);
  if (!text) return false;
  auto receipt = json::read_record<RuntimeReceipt>(*text);
  return receipt && receipt->schemaVersion == 1 && receipt->build == build;
}

// Trusts the receipt alone: no lock is taken and no content is hashed, so a file altered after the
// preparation goes unnoticed here.
Result<fs::path> runtime_dir_for_build(const fs::path& package_root, const InstalledBuild& build) {
  const fs::path runtime = package_root / "runtime";
  auto status = platform::symlink_status(runtime);
  if (!status) return std::unexpected(std::move(status.error()));
  if (is_link(*status)) return refuse(kRuntimeRefusedLink);
  if (status->kind == platform::FileKind::directory && runtime_receipt_matches(runtime, build)) return runtime;
  return refuse(kRuntimeNotPrepared);
}

Result<fs::path> prepare_runtime(const fs::path& package_root, const InstalledBuild& build) {
  auto root = platform::final_path(package_root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto lock = take_runtime_lock(*root);  // held until return, on every path
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto checked = check_build_paths(build); !checked) return std::unexpected(std::move(checked.error()));
  auto package = walk_to_package(*root, build.relativeDir);
  if (!package) return std::unexpected(std::move(package.error()));
  if (auto matches = check_package_matches(*root, build); !matches) return std::unexpected(std::move(matches.error()));
  auto package_inventory = inventory_tree(*package, InventoryMode::package);
  if (!package_inventory) return std::unexpected(std::move(package_inventory.error()));

  const fs::path runtime = *root / "runtime";
  auto status = platform::symlink_status(runtime);
  bool exists = true;
  if (!status) {
    // Only a missing folder means a first run; any other status error leaves the state of the
    // runtime unknown and ends the call.
    if (status.error().os_kind() != base::OsErrorKind::not_found) return std::unexpected(std::move(status.error()));
    exists = false;
  } else if (is_link(*status)) {
    return refuse(kRuntimeRefusedLink);
  }

  if (exists && runtime_receipt_matches(runtime, build)) {
    auto current = inventory_tree(runtime, InventoryMode::runtime);
    // The runtime inventory leaves out the copy's own receipt, which is why it can equal the
    // package's.
    if (current && *current == *package_inventory) {
      remove_scratch_quietly(*root, kRuntimeStageName);
      remove_scratch_quietly(*root, kRuntimePreviousName);
      return runtime;
    }
    // A file in use means the client still runs: that is for the user to end, not a reason to
    // rebuild. Any other fault of the copy makes it stale.
    if (!current && current.error().os_kind() == base::OsErrorKind::sharing_violation)
      return std::unexpected(std::move(current.error()));
  }
  return Rebuild{*root, *package, build, *package_inventory, exists}.run();
}

}  // namespace norva::launcher
