#include "launcher/src/install/adoption.h"

#include <algorithm>

#include "base/files/safe_path.h"
#include "base/text/unicode_lower.h"
#include "launcher/src/install/package_manifest.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {

namespace {

// A name as the file system compares it, so that two names for one folder
// give one key.
std::string folder_key(std::string_view name) {
  return platform::kFileNamesIgnoreCase ? base::unicode_to_lower(name) : std::string(name);
}

// Whether "versions" lists an entry spelled exactly `name`. On a file system
// that ignores case, "versions/ABC" or a short name would open the folder
// "abc", and the journal would then name a folder the clean-up does not see.
base::Result<bool> listed_exactly(const std::filesystem::path& versions, std::string_view name) {
  auto entries = platform::list_directory(versions);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return std::ranges::any_of(*entries,
                             [&](const platform::DirEntry& e) { return platform::path_to_utf8(e.name) == name; });
}

}  // namespace

base::Result<InstalledBuild> adopt_preinstalled_package(const std::filesystem::path& package_root,
                                                        std::string_view relative_dir) {
  // Only one folder directly under "versions": the clean-up keeps build
  // folders by their last name, so a deeper folder would later lose its parent.
  auto parts = base::split_windows_path(relative_dir).parts;
  if (!base::is_safe_relative_path(relative_dir) || parts.size() != 2 || parts[0] != "versions")
    return base::fail("diretorio versionado nao e um caminho relativo seguro");
  const std::filesystem::path package_dir = base::join_relative(package_root, relative_dir);
  auto manifest = read_package_manifest(package_dir);
  if (!manifest) return base::fail(std::move(manifest.error()));
  if (manifest->schemaVersion != 1 || manifest->productId != "norva-ambervoltic" || manifest->component != "client")
    return base::fail("pacote preinstalado nao pertence ao cliente Tovrel");
  if (!is_package_entrypoint_file(package_dir, manifest->entrypoint))
    return base::fail("entrypoint do pacote preinstalado e invalido");
  auto listed = listed_exactly(package_root / "versions", parts[1]);
  if (!listed) return base::fail(std::move(listed.error()).context("nao foi possivel listar versions"));
  if (!*listed) return base::fail("diretorio versionado difere do nome da pasta em versions: " + parts[1]);
  return InstalledBuild{manifest->version, manifest->buildId, "versions/" + parts[1], manifest->entrypoint};
}

namespace {

// Removes the plain folders directly under "versions" whose names `doomed`
// picks. The package root is shared with the client's graphics requests: a
// link at "versions" itself is not our folder, and listing through it would
// delete folders elsewhere; a link or junction inside is never entered either.
template <class Doomed>
VersionCleanup remove_version_folders_if(const std::filesystem::path& package_root, Doomed doomed) {
  VersionCleanup result;
  const std::filesystem::path versions = package_root / "versions";
  auto status = platform::symlink_status(versions);
  if (!status || status->kind != platform::FileKind::directory) return result;
  auto entries = platform::list_directory(versions);
  if (!entries) return result;
  for (const auto& entry : *entries) {
    std::string name = platform::path_to_utf8(entry.name);
    if (!entry.status.is_plain_directory() || !doomed(folder_key(name))) continue;
    if (platform::remove_tree(versions / entry.name))
      result.removed.push_back(std::move(name));
    else
      result.failed.push_back(std::move(name));
  }
  std::sort(result.removed.begin(), result.removed.end());
  std::sort(result.failed.begin(), result.failed.end());
  return result;
}

}  // namespace

VersionCleanup remove_unreferenced_versions(const std::filesystem::path& package_root,
                                            const std::set<std::string>& keep) {
  if (keep.empty()) return {};
  const std::filesystem::path versions = package_root / "versions";
  // Kept by the file system's own comparison: the name folded as it folds
  // names, and the name it reports for the folder a kept name opens (the
  // long name for a short one).
  std::set<std::string> kept;
  for (const auto& name : keep) {
    kept.insert(folder_key(name));
    if (auto found = platform::final_path(base::join_relative(versions, name)))
      kept.insert(folder_key(platform::path_to_utf8(found->filename())));
  }
  return remove_version_folders_if(package_root, [&](const std::string& key) { return !kept.contains(key); });
}

VersionCleanup remove_version_folder(const std::filesystem::path& package_root, std::string_view name) {
  const std::string doomed = folder_key(name);
  return remove_version_folders_if(package_root, [&](const std::string& key) { return key == doomed; });
}

}  // namespace norva::launcher
