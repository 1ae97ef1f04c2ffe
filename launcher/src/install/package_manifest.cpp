/*
 * Reads a package's manifest under a size limit and judges it in separate steps. A manifest that
 * parses is not yet known to fit: the caller still has to compare it with the artifact and check
 * that its entrypoint exists. The three functions write nothing and share no state, so their order
 * is the caller's choice.
 */
#include "launcher/src/install/package_manifest.h"

#include "base/files/file_io.h"
#include "base/files/safe_path.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {

base::Result<PackageManifest> read_package_manifest(const std::filesystem::path& package_dir) {
  const std::filesystem::path path = package_dir / kPackageManifestName;
  auto status = platform::status(path);
  if (!status)
    return base::fail(std::move(status.error().context(std::string("pacote nao possui ") + kPackageManifestName)));
  // Status follows links here, so a link to a regular file passes while a folder of this name is
  // refused.
  if (!status->is_regular_file() || status->size == 0 || status->size > kPackageManifestMaxBytes)
    return base::fail("manifesto interno do pacote tem tamanho invalido");
  auto file = platform::File::open(path, {.follow_links = true});
  if (!file) return base::fail(std::move(file.error().context("nao foi possivel ler manifesto")));
  auto bytes = base::read_capped(*file, kPackageManifestMaxBytes);
  // A failure without an OS error is taken as the cap being exceeded, as when the file grew after
  // the status check.
  if (!bytes && !bytes.error().os_error()) return base::fail("manifesto interno do pacote tem tamanho invalido");
  if (!bytes) return base::fail(std::move(bytes.error().context("nao foi possivel ler manifesto")));
  auto manifest = json::read_record<PackageManifest>(*bytes);
  if (!manifest) return base::fail(std::move(manifest.error().context("manifesto interno invalido")));
  return manifest;
}

base::Result<void> check_manifest_matches_artifact(const PackageManifest& manifest, const UpdateArtifact& artifact,
                                                   std::string_view component) {
  if (manifest.schemaVersion != 1 || manifest.productId != "norva-ambervoltic" || manifest.component != component ||
      manifest.version != artifact.version || manifest.buildId != artifact.buildId)
    return base::fail("manifesto interno nao corresponde ao artefato assinado");
  return {};
}

bool is_package_entrypoint_file(const std::filesystem::path& package_dir, const std::string& entrypoint) {
  // Checked before the join, so an unsafe entrypoint never reaches the file system.
  if (!base::is_safe_relative_path(entrypoint)) return false;
  auto status = platform::status(base::join_relative(package_dir, entrypoint));
  return status && status->is_regular_file();
}

}  // namespace norva::launcher
