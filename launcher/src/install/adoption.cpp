#include "launcher/src/install/adoption.h"

#include <algorithm>

#include "base/safe_path.h"
#include "launcher/src/install/package_manifest.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {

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
  return InstalledBuild{manifest->version, manifest->buildId, base::to_forward_slashes(relative_dir),
                        manifest->entrypoint};
}

VersionCleanup remove_unreferenced_versions(const std::filesystem::path& package_root,
                                            const std::set<std::string>& keep) {
  VersionCleanup result;
  if (keep.empty()) return result;
  const std::filesystem::path versions = package_root / "versions";
  auto entries = platform::list_directory(versions);
  if (!entries) return result;
  for (const auto& entry : *entries) {
    std::string name = platform::path_to_utf8(entry.name);
    if (keep.contains(name)) continue;
    // A link or junction is never entered: deleting through it would reach
    // folders outside "versions".
    if (!entry.status.is_plain_directory()) continue;
    if (platform::remove_tree(versions / entry.name))
      result.removed.push_back(std::move(name));
    else
      result.failed.push_back(std::move(name));
  }
  std::sort(result.removed.begin(), result.removed.end());
  std::sort(result.failed.begin(), result.failed.end());
  return result;
}

}  // namespace norva::launcher
