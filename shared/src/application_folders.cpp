/*
 * Works out the per-user folders of an application by joining a relative project path onto the
 * local and roaming application-data folders. resolve_ambervoltic_app_dirs builds the project
 * path, resolve_application_folders chooses the two base folders, and application_folders_in does
 * the joining. The last step looks nothing up itself, so a caller can hand it bases of its own. A
 * missing base travels back through the same chain as an empty optional.
 */
#include "shared/src/application_folders.h"

#include "base/files/safe_path.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/path.h"

namespace norva::shared {

namespace fs = std::filesystem;

std::optional<ApplicationFolders> application_folders_in(const base::Result<fs::path>& local,
                                                         const base::Result<fs::path>& roaming,
                                                         std::string_view project_path) {
  // The result mixes local and roaming paths, so with one base missing there is no complete set to
  // return. This must stay ahead of the dereferences of local and roaming below.
  if (!local || !roaming) return std::nullopt;
  // Split at the separators so the project path nests as folders on every host.
  const fs::path local_base = base::join_relative(*local, project_path);
  const fs::path roaming_base = base::join_relative(*roaming, project_path);
  ApplicationFolders folders;
  // The text is kept as it was passed in, backslash included; only the joined paths are split into
  // folders.
  folders.project_path = std::string(project_path);
  folders.cache = local_base / "cache";
  folders.config = roaming_base / "config";
  folders.local_config = local_base / "config";
  folders.data = roaming_base / "data";
  folders.local_data = local_base / "data";
  // This copies a field set above, so it has to follow the assignment of config; earlier it would
  // copy an empty path.
  folders.preference = folders.config;
  return folders;
}

std::optional<ApplicationFolders> resolve_application_folders(std::string_view project_path) {
#ifdef NORVA_TESTING
  // Process-level tests run the launcher with its folders in a temporary
  // place: NORVA_TEST_APPDATA holds "Local" and "Roaming".
  if (auto root = platform::get_environment_variable("NORVA_TEST_APPDATA"); root && !root->empty()) {
    // Both paths go in as successful results without a look at the disk, so "Local" and "Roaming"
    // need not exist yet. An unset or empty variable skips this branch and the known folders are
    // used.
    const fs::path base = platform::path_from_utf8(*root);
    return application_folders_in(base / "Local", base / "Roaming", project_path);
  }
#endif
  // A failed lookup is not handled here: both results are passed on as they are, and
  // application_folders_in turns a failure of either into an empty optional.
  auto local = platform::known_folder(platform::KnownFolder::local_app_data);
  auto roaming = platform::known_folder(platform::KnownFolder::roaming_app_data);
  return application_folders_in(local, roaming, project_path);
}

std::optional<ApplicationFolders> resolve_ambervoltic_app_dirs(std::string_view /*qualifier*/,
                                                               std::string_view organisation,
                                                               std::string_view application) {
  // "Quillet" and "Quillet Native" give "Quillet\Quillet Native Ambervoltic". The separator is a
  // backslash on every host, because application_folders_in does the splitting.
  std::string project_path(organisation);
  project_path += '\\';
  project_path += application;
  project_path += " Ambervoltic";
  return resolve_application_folders(project_path);
}

}  // namespace norva::shared
