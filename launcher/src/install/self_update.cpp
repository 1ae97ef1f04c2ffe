/*
 * Replaces the launcher's own executable with a newer build, which is used the next time it
 * starts. The release evaluation decides whether there is an update. If so, the package is
 * downloaded and unpacked in a work area, its manifest and executable are checked, and the
 * candidate has to pass a self-check before any file of the current launcher is touched. The swap
 * then parks the running executable under another name and moves the new one into place. Errors
 * travel up as results as far as the outermost function, which writes them to standard error and
 * lets the launcher carry on.
 */
#include "launcher/src/install/self_update.h"

#include <string>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "base/files/safe_path.h"
#include "launcher/src/failure/storage_io_error.h"
#include "launcher/src/install/candidate_selfcheck.h"
#include "launcher/src/install/download.h"
#include "launcher/src/install/extraction.h"
#include "launcher/src/install/package_manifest.h"
#include "launcher/src/release/evaluate.h"
#include "launcher/src/state/standard_streams.h"
#include "norva/build_config.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::fail;
using base::Result;

constexpr const char* kSelfcheckRefused = "candidato de launcher reprovou no selfcheck e nao sera ativado";

#ifdef NORVA_TESTING
// Overrides for tests. While they are empty, the real path and the normal deadline apply.
std::optional<fs::path> g_running_executable;
std::optional<std::chrono::milliseconds> g_selfcheck_deadline;
#endif

Result<fs::path> running_executable() {
#ifdef NORVA_TESTING
  if (g_running_executable) return *g_running_executable;
#endif
  return platform::current_executable_path();
}

std::chrono::milliseconds selfcheck_deadline() {
#ifdef NORVA_TESTING
  if (g_selfcheck_deadline) return *g_selfcheck_deadline;
#endif
  return kSelfcheckDeadline;
}

// Starts from the identity of this build but asks about the "launcher" component, so the decision
// concerns the launcher and not another component.
ReleaseRequest launcher_release_request(std::string_view installation_id) {
  ReleaseIdentity identity = build_release_identity();
  identity.component = "launcher";
  return {std::move(identity), kLauncherPackageVersion, config::kLauncherBuildIdentity, std::string(installation_id)};
}

// Swaps only the extension, so launcher.exe becomes launcher.new.exe. The result stays in the same
// folder, where putting it in place needs just a rename.
fs::path companion(const fs::path& executable, const char* extension) {
  fs::path path = executable;
  path.replace_extension(extension);
  return path;
}

// Sets `executable` only when every check has passed. The entrypoint comes from the package, so it
// has to be a safe relative path before it is joined to the staging folder; otherwise it could
// point outside.
Result<void> check_staged_executable(const fs::path& staging, const UpdateArtifact& artifact, fs::path& executable) {
  auto manifest = read_package_manifest(staging);
  if (!manifest) return fail(std::move(manifest.error()));
  if (auto matches = check_manifest_matches_artifact(*manifest, artifact, "launcher"); !matches) return matches;
  if (!base::is_safe_relative_path(manifest->entrypoint))
    return fail("entrypoint do pacote do launcher nao e um caminho seguro");
  auto path = base::join_relative(staging, manifest->entrypoint);
  // Looks at the entry itself and not through a link, so a link under the declared name is
  // refused.
  auto found = platform::symlink_status(path);
  if (!found || !found->is_regular_file()) return fail("pacote do launcher nao contem o executavel declarado");
#ifndef _WIN32
  // Packages carry no mode bits: Windows runs any image, the Linux stand-in needs the execute bit.
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add, ignored);
#endif
  executable = std::move(path);
  return {};
}

// The new file's bytes are on disk before any name changes, so a crash after the swap never leaves
// an empty launcher under the executable's name.
Result<void> prepare_new(const fs::path& staged, const fs::path& new_path) {
  if (auto copied = platform::copy_file(staged, new_path); !copied) return copied;
  // Opened for writing although nothing is written, because Windows flushes a file only through a
  // handle with write access.
  auto file = platform::File::open(new_path, {.access = platform::FileAccess::read_write});
  if (!file) return fail(std::move(file.error()));
  return file->flush();
}

// Works in two renames because Windows lets a running executable be renamed but not overwritten.
// The new file is complete beside the old one before the first rename, so a failed copy leaves the
// current launcher in place. The parked file stays behind, as the running process still uses it,
// and the next swap removes it.
Result<void> swap_executable(const fs::path& staged, const fs::path& executable) {
  const fs::path new_path = companion(executable, "new.exe");
  const fs::path old_path = companion(executable, "old.exe");
  (void)platform::remove_file(new_path);
  if (auto prepared = prepare_new(staged, new_path); !prepared)
    return fail(std::move(prepared.error().context("nao foi possivel preparar o launcher novo")));
  (void)platform::remove_file(old_path);
  // Both moves are write-through.
  if (auto parked = platform::move_replace(executable, old_path); !parked)
    return fail(std::move(parked.error().context("nao foi possivel estacionar o launcher atual")));
  // At this point no file has the executable's name. If the move fails, the parked launcher is put
  // back, and the error reported is still the one from this move.
  if (auto activated = platform::move_replace(new_path, executable); !activated) {
    (void)platform::move_replace(old_path, executable);
    return fail(std::move(activated.error().context("nao foi possivel ativar o launcher novo")));
  }
  (void)platform::flush_directory(executable.parent_path());
  return {};
}

}  // namespace

// Returns the path of the checked executable inside the staging folder, which then belongs to the
// caller and has to stay until the swap has copied it. On failure the staging folder is removed
// here.
Result<fs::path> stage_launcher_update(const http::Client& client, const fs::path& area,
                                       const UpdateArtifact& artifact) {
  // The client writes in the launcher's folder: whatever it left at the area's name goes, so the
  // candidate is never staged, checked and swapped in from a folder another program controls.
  if (auto made = base::make_own_folder_with_parents(area); !made)
    return fail(classify_storage_io_error("nao foi possivel criar a area de auto-update", made.error()));
  // A new token for each attempt keeps its names apart from those of another. A token T gives the
  // package T.zip.part and the folder .T in the same area.
  const std::string token = base::new_random_token("selfup");
  const fs::path package = area / platform::path_from_utf8(token + ".zip.part");
  const fs::path staging = area / platform::path_from_utf8("." + token);

  fs::path executable;
  // `staged` carries the first error through the steps. Each later step runs only while it is
  // good, so the clean-up below is reached whichever step failed.
  Result<void> staged = download_artifact(client, artifact, package);
  if (staged) {
    if (auto extracted = extract_package(package, staging, artifact.sizeBytes); !extracted)
      staged = std::unexpected(std::move(extracted.error()));
  }
  if (staged) staged = check_staged_executable(staging, artifact, executable);

  (void)platform::remove_file(package);
  if (!staged) {
    // If the download failed there may be no staging folder yet, so it is looked for first.
    if (platform::symlink_status(staging)) (void)platform::remove_tree(staging);
    return fail(std::move(staged.error()));
  }
  return executable;
}

// Has three outcomes: an error, an empty optional when there is nothing to install, and the
// installed build with its path.
Result<std::optional<LauncherUpdate>> self_update_launcher(const LauncherHttpClients& clients,
                                                           const TrustedReleaseKeys& keys,
                                                           std::string_view installation_id,
                                                           const fs::path& launcher_root) {
  auto evaluation = evaluate_release(clients, keys, launcher_release_request(installation_id));
  if (!evaluation) return fail(std::move(evaluation.error()));
  const DecisionPayload& decision = evaluation->decision;
  // The artifact is tested for presence before its build id is read. An offer of the build that is
  // already running counts as no update, which keeps the launcher from installing itself again.
  if (!decision.allowed || !decision.updateArtifact ||
      decision.updateArtifact->buildId == config::kLauncherBuildIdentity)
    return std::optional<LauncherUpdate>();
  // Refers into `evaluation`, which therefore has to live until the end of the function.
  const UpdateArtifact& artifact = *decision.updateArtifact;

  const fs::path area = launcher_root / "self-update";
  auto staged = stage_launcher_update(clients.defaultClient, area, artifact);
  if (!staged) return fail(std::move(staged.error()));

  // The candidate must name exactly the build it was offered as; one that names another build would
  // be offered again at every start and never stop being downloaded.
  if (!run_candidate_selfcheck(*staged, artifact.buildId, selfcheck_deadline())) {
    (void)platform::remove_tree(area);
    return fail(kSelfcheckRefused);
  }

  // The swap targets the file this process was started from, wherever it lies, and not a fixed
  // name under `launcher_root`.
  auto executable = running_executable();
  if (!executable) return fail(std::move(executable.error().context("caminho do launcher atual indisponivel")));
  if (auto swapped = swap_executable(*staged, *executable); !swapped) return fail(std::move(swapped.error()));

  (void)platform::remove_tree(area);
  // The path is that of the running launcher, unchanged, but the new build is now stored there.
  return std::optional<LauncherUpdate>(LauncherUpdate{artifact.buildId, *executable});
}

// Returns nothing on purpose: a failed update is reported as postponed and does not stop the
// start. When there is no update it stays silent.
void try_self_update_launcher(const LauncherHttpClients& clients, const TrustedReleaseKeys& keys,
                              std::string_view installation_id, const fs::path& launcher_root) {
  auto update = self_update_launcher(clients, keys, installation_id, launcher_root);
  if (!update) {
    write_standard_error("auto-update do launcher adiado: " + update.error().to_string() + "\n");
  } else if (*update) {
    write_standard_error("launcher atualizado para " + (*update)->buildId + "; sera usado na proxima abertura\n");
  }
}

#ifdef NORVA_TESTING
namespace testing {
// Passing an empty value brings back the real path, so a test can undo its override.
void set_running_executable(std::optional<fs::path> path) { g_running_executable = std::move(path); }
void set_selfcheck_deadline(std::optional<std::chrono::milliseconds> deadline) { g_selfcheck_deadline = deadline; }
}  // namespace testing
#endif

}  // namespace norva::launcher
