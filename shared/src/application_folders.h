// The per-user folders of one application, under the user's local and roaming application-data
// folders. Nothing here creates or checks anything on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norva::shared {

struct ApplicationFolders {
  std::string project_path;            // the relative project path asked for, e.g. "Norva\Norva Ambervoltic"
  std::filesystem::path cache;         // local \ project \ cache
  std::filesystem::path config;        // roaming \ project \ config
  std::filesystem::path local_config;  // local \ project \ config
  std::filesystem::path data;          // roaming \ project \ data
  std::filesystem::path local_data;    // local \ project \ data
  std::filesystem::path preference;    // the same path as config

  bool operator==(const ApplicationFolders&) const = default;
};

// The folders of `project_path` (organisation and application folder, separated by "\") under
// the given local and roaming folders; nothing when either folder is unavailable.
std::optional<ApplicationFolders> application_folders_in(const base::Result<std::filesystem::path>& local,
                                                         const base::Result<std::filesystem::path>& roaming,
                                                         std::string_view project_path);

// The same under the user's known folders; nothing when the system gives no such folder.
std::optional<ApplicationFolders> resolve_application_folders(std::string_view project_path);

// The folders of "<organisation>\<application> Ambervoltic". The qualifier is not used.
std::optional<ApplicationFolders> resolve_ambervoltic_app_dirs(std::string_view qualifier,
                                                               std::string_view organisation,
                                                               std::string_view application);

}  // namespace norva::shared
