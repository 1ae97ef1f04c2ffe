/*
 * Checks files of a package on disk and answers false, not with an error, when something cannot be
 * read.
 */
#include "launcher/src/boot/package_marker.h"

#include <string>

#include "base/files/file_io.h"
#include "base/files/safe_path.h"
#include "base/json/json.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {

bool package_marker_present(const std::filesystem::path& package_root, std::string_view relative_dir,
                            std::string_view id) {
  // Tested before the join, so a refused folder leads to no file access.
  if (!base::is_safe_relative_path(relative_dir)) return false;
  const auto path = base::join_relative(package_root, relative_dir) / platform::path_from_utf8(id);
  // The cap is the exact length of a valid marker: the id and one line feed.
  auto text = base::read_file_capped(path, id.size() + 1);
  if (!text || !json::is_utf8(*text)) return false;
  return *text == std::string(id) + "\n";
}

bool is_present_file(const std::filesystem::path& path) {
  auto status = platform::status(path);
  return status && status->kind == platform::FileKind::file && !status->is_reparse_point;
}

}  // namespace norva::launcher
