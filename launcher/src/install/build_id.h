// Whether a build id may name its own folder under "versions".
#pragma once

#include <string_view>

namespace norva::launcher {

inline constexpr size_t kMaxBuildIdFolderName = 96;

// The build-id shape of release addresses: 1 to 96 ASCII letters, digits,
// "+", ".", "_" and "-", led by a letter or a digit.
bool is_build_id_text(std::string_view build_id);

// True for one plain folder name that every file system keeps as written: 1
// to 96 ASCII letters, digits, "+", ".", "_" and "-", led by a letter or a
// digit, no Windows device name and no trailing dot (Windows would drop it,
// and the clean-up of versions would then no longer find the folder by name).
bool is_build_id_folder_name(std::string_view build_id);

}  // namespace norva::launcher
