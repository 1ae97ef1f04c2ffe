// Adoption of a package already unpacked under "versions", and the clean-up
// of build folders no recorded build refers to.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

base::Result<InstalledBuild> adopt_preinstalled_package(const std::filesystem::path& package_root,
                                                        std::string_view relative_dir);

struct VersionCleanup {
  std::vector<std::string> removed;  // sorted by bytes
  std::vector<std::string> failed;   // sorted by bytes
};

// Deletes every folder directly under "versions" whose name is not kept.
// Links, junctions and files are left alone and unreported; never fails.
VersionCleanup remove_unreferenced_versions(const std::filesystem::path& package_root,
                                            const std::set<std::string>& keep);

// Deletes the folder directly under "versions" that `name` names, as the file system compares
// names; a link, a junction or a file of that name stays. Nothing to delete is no failure.
VersionCleanup remove_version_folder(const std::filesystem::path& package_root, std::string_view name);

}  // namespace norva::launcher
