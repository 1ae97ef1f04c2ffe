/*
 * Installs a package by unpacking it into a token-named staging folder and renaming that to its
 * final name as the last step, so a failure before the rename leaves the existing build folders as
 * they were. install_with checks the build id, makes the parent folders, derives the paths, runs
 * fetch_and_activate and then cleans up on success and failure alike. The entry points differ in
 * the fetch callback they hand to it. Inside fetch_and_activate the order matters: the manifest
 * can be read only after extraction, and the checks must pass before the folder gets a build's
 * name.
 */
#include "launcher/src/install/install_build.h"

#include <string>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "base/files/safe_path.h"
#include "launcher/src/failure/storage_io_error.h"
#include "launcher/src/install/build_id.h"
#include "launcher/src/install/extraction.h"
#include "launcher/src/install/package_manifest.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::Result;

std::unexpected<base::Error> storage_failure(std::string_view context, const base::Error& cause) {
  return base::fail(classify_storage_io_error(context, cause));
}

// The entrypoint text comes from the package's own manifest, so its form is checked before it is
// looked up on disk.
Result<void> check_entrypoint(const fs::path& staging, const std::string& entrypoint) {
  if (!base::is_safe_relative_path(entrypoint))
    return base::fail("entrypoint do pacote nao e um caminho relativo seguro");
  if (!is_package_entrypoint_file(staging, entrypoint)) return base::fail("entrypoint declarado nao existe no pacote");
  return {};
}

// The build's own folder, or a fresh "repair-<token>" one when anything at all
// (folder, file, link) already holds that name: an installed build is never
// overwritten.
std::string activation_name(const fs::path& versions, const std::string& build_id, const std::string& token) {
  // A link counts by its own presence, whatever its target. An error is taken as a free name, and
  // the no-replace rename still refuses if the name is in use. With b140 present and token stage_x
  // the result is repair-stage_x.
  if (platform::symlink_status(versions / platform::path_from_utf8(build_id))) return "repair-" + token;
  return build_id;
}

// Paths of one install call, both named from the same token. The staging folder is a sibling of
// the final one, so activation is a rename within one parent folder.
struct Staging {
  fs::path versions;
  fs::path package;  // downloads\<token>.zip.part
  fs::path folder;   // versions\.<token>
  std::string token;
};

Result<InstalledPackage> fetch_and_activate(const Staging& s, const UpdateArtifact& artifact,
                                            const FetchPackage& fetch) {
  if (auto fetched = fetch(s.package); !fetched) return std::unexpected(std::move(fetched.error()));
  // The inventory of what extraction wrote is kept for the content hash below, so the folder is
  // not read again to compute it.
  auto written = extract_package(s.package, s.folder, artifact.sizeBytes);
  if (!written) return std::unexpected(std::move(written.error()));
  auto manifest = read_package_manifest(s.folder);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto matches = check_manifest_matches_artifact(*manifest, artifact, "client"); !matches)
    return std::unexpected(std::move(matches.error()));
  if (auto entry = check_entrypoint(s.folder, manifest->entrypoint); !entry)
    return std::unexpected(std::move(entry.error()));

  // The name is picked after the checks, close to the rename, which keeps the time short in which
  // another process could take it.
  const std::string name = activation_name(s.versions, artifact.buildId, s.token);
  // No-replace: a folder that appeared since the check above stays untouched too.
  if (auto moved = platform::rename_no_replace(s.folder, s.versions / platform::path_from_utf8(name)); !moved)
    return storage_failure("nao foi possivel ativar diretorio versionado", moved.error());
  return InstalledPackage{InstalledBuild{artifact.version, artifact.buildId, "versions/" + name, manifest->entrypoint},
                          inventory_sha256_hex(*written)};
}

// Best effort: neither a partial download nor a staging folder of this call
// outlives it.
void clean_up(const Staging& s) {
  (void)platform::remove_file(s.package);
  // After a successful activation the staging folder has moved away, so there is nothing here to
  // remove.
  if (platform::status(s.folder)) (void)platform::remove_tree(s.folder);
}

Result<InstalledPackage> install_with(const fs::path& package_root, const UpdateArtifact& artifact,
                                      const FetchPackage& fetch) {
  // The build id becomes a folder name; one that is not a single portable
  // name is refused before anything is created.
  if (!is_build_id_folder_name(artifact.buildId)) return base::fail("buildId do artefato invalido");
  if (auto made = base::make_own_folder_with_parents(package_root / "downloads"); !made)
    return storage_failure("nao foi possivel criar downloads", made.error());
  Staging s;
  s.versions = package_root / "versions";
  if (auto made = base::make_own_folder_with_parents(s.versions); !made)
    return storage_failure("nao foi possivel criar versions", made.error());
  s.token = base::new_random_token("stage");
  s.package = package_root / "downloads" / platform::path_from_utf8(s.token + ".zip.part");
  s.folder = s.versions / platform::path_from_utf8("." + s.token);

  // The outcome is held while cleaning up, so a failed removal does not replace the install's own
  // error or turn a success into a failure.
  auto installed = fetch_and_activate(s, artifact, fetch);
  clean_up(s);
  return installed;
}

}  // namespace

Result<InstalledPackage> install_build(const fs::path& package_root, const http::Client& client,
                                       const UpdateArtifact& artifact, const DownloadProgress& progress) {
  // The callback captures by reference, which holds because install_with calls it before returning
  // and does not keep it.
  return install_with(package_root, artifact, [&](const fs::path& destination) {
    return download_artifact(client, artifact, destination, progress);
  });
}

#ifdef NORVA_TESTING
Result<InstalledPackage> install_fetched_build(const fs::path& package_root, const UpdateArtifact& artifact,
                                               const FetchPackage& fetch) {
  return install_with(package_root, artifact, fetch);
}
#endif

}  // namespace norva::launcher
