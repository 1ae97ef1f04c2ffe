/*
 * Finds the content digest recorded for an installed build and checks the build's folder against
 * it. The lookup result is meant to be passed on as the check's last argument, where an absent
 * digest means that file contents are not compared.
 */
#include "launcher/src/install/build_folder.h"

#include "base/files/safe_path.h"
#include "launcher/src/install/adoption.h"
#include "launcher/src/install/runtime_inventory.h"

namespace norva::launcher {

std::optional<std::string> recorded_content_sha256(const LauncherState& state, const InstalledBuild& build) {
  // The pending activation is asked first, so its digest wins when the same build is also the
  // confirmed one.
  if (state.pending && state.pending->candidate == build) return state.pending->contentSha256;
  if (state.confirmedContent && state.confirmedContent->build == build) return state.confirmedContent->contentSha256;
  return std::nullopt;
}

base::Result<void> check_build_folder(const std::filesystem::path& package_root, const InstalledBuild& build,
                                      const std::optional<std::string>& content_sha256) {
  auto adopted = adopt_preinstalled_package(package_root, build.relativeDir);
  if (!adopted) return base::fail(std::move(adopted.error()));
  // The folder may hold a valid package that is a different build, for example after being
  // replaced.
  if (*adopted != build) return base::fail("o pacote em " + build.relativeDir + " nao e mais a build instalada");
  if (!content_sha256) return {};
  auto inventory = inventory_tree(base::join_relative(package_root, build.relativeDir), InventoryMode::package);
  if (!inventory) return base::fail(std::move(inventory.error()));
  if (inventory_sha256_hex(*inventory) != *content_sha256)
    return base::fail("os arquivos de " + build.relativeDir + " mudaram desde a instalacao");
  return {};
}

}  // namespace norva::launcher
