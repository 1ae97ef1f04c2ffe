#include "launcher/src/install/old_versions.h"

#include "base/files/safe_path.h"
#include "launcher/src/install/adoption.h"
#include "launcher/src/release/rolled_back_build.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {
namespace {

void add_last_component(std::set<std::string>& keep, const std::optional<InstalledBuild>& build) {
  if (!build) return;
  // The last named component: trailing separators and "." pieces do not
  // count, so "versions/abc/" keeps "abc".
  auto parts = base::split_windows_path(build->relativeDir).parts;
  if (!parts.empty() && parts.back() != "..") keep.insert(parts.back());
}

void report(const VersionCleanup& cleanup) {
  for (const auto& name : cleanup.removed) write_standard_error("versao antiga removida: " + name + "\n");
  for (const auto& name : cleanup.failed)
    write_standard_error("versao antiga " + name + " esta em uso ou travada; nova tentativa no proximo boot\n");
}

}  // namespace

std::set<std::string> referenced_version_folders(const LauncherState& state) {
  std::set<std::string> keep;
  add_last_component(keep, state.active);
  add_last_component(keep, state.lastGood);
  if (state.pending) {
    add_last_component(keep, state.pending->candidate);
    add_last_component(keep, state.pending->previous);
  }
  return keep;
}

void remove_old_versions(const std::filesystem::path& app_root, const LauncherState& state) {
  std::set<std::string> keep = referenced_version_folders(state);
  if (!state.active) {
    // A fresh or lost state names no build, and a package placed for "--adopt" may wait here. Once
    // a first build was installed and rolled back, the state names its copy: no other stays, so
    // the starts that boot that copy again never pile up copies or staging leftovers.
    const std::optional<InstalledBuild> kept = kept_first_build(state);
    if (!kept) return;
    add_last_component(keep, kept);
  }
  report(remove_unreferenced_versions(app_root, keep));
}

void remove_kept_first_build(const std::filesystem::path& app_root, const LauncherState& state) {
  std::set<std::string> name;
  add_last_component(name, kept_first_build(state));
  if (!name.empty()) report(remove_version_folder(app_root, *name.begin()));
}

}  // namespace norva::launcher
