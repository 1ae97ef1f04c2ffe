// The user's known folders and locale. Win32: SHGetKnownFolderPath (FOLDERID_LocalAppData,
// FOLDERID_RoamingAppData, FOLDERID_Desktop, FOLDERID_Programs) and GetUserDefaultLocaleName.
// POSIX: the XDG base directories under the home folder, and the locale environment variables.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace norva::platform {

enum class KnownFolder {
  local_app_data,    // POSIX: $XDG_DATA_HOME or ~/.local/share
  roaming_app_data,  // POSIX: the same folder; Linux has no roaming profile
  desktop,           // POSIX: $XDG_DESKTOP_DIR or ~/Desktop
  programs,          // the start menu's programs; POSIX: the data folder + /applications
};

base::Result<std::filesystem::path> known_folder(KnownFolder folder);

// The user's locale as a language tag such as "pt-BR". POSIX takes the first set of LC_ALL,
// LC_MESSAGES and LANG: "pt_BR.UTF-8" gives "pt-BR"; "C", "POSIX" or nothing give "en-US".
std::string user_locale_name();

}  // namespace norva::platform
