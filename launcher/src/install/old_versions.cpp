#include "launcher/src/install/old_versions.h"

#include "base/files/safe_path.h"
#include "launcher/src/install/adoption.h"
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
  if (!state.active) return;
  VersionCleanup cleanup = remove_unreferenced_versions(app_root, referenced_version_folders(state));
  for (const auto& name : cleanup.removed) write_standard_error("versao antiga removida: " + name + "\n");
  for (const auto& name : cleanup.failed)
    write_standard_error("versao antiga " + name + " esta em uso ou travada; nova tentativa no proximo boot\n");
}

}  // namespace norva::launcher
