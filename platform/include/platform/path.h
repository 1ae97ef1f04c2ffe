// UTF-8 text <-> std::filesystem::path. On Win32 a path is UTF-16 (MultiByteToWideChar /
// WideCharToMultiByte with CP_UTF8); on POSIX it is bytes, taken as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norva::platform {

// Valid UTF-8 always survives the trip to a path and back unchanged.
std::filesystem::path path_from_utf8(std::string_view text);

// Always returns valid UTF-8: bytes (POSIX) or UTF-16 units (Win32) that do not form valid text
// become U+FFFD, so a name read from the disk can be shown and written to JSON.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace norva::platform
