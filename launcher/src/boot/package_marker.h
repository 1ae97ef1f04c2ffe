// Marker files at a package's root: a file named by an id whose whole content is that id and one
// line feed.
#pragma once

#include <filesystem>
#include <string_view>

namespace norva::launcher {

// False for an unsafe relative_dir and for any read problem.
bool package_marker_present(const std::filesystem::path& package_root, std::string_view relative_dir,
                            std::string_view id);

// Metadata readable with links followed and neither a directory nor a link-like reparse point.
bool is_present_file(const std::filesystem::path& path);

}  // namespace norva::launcher
