/*
 * Opens existing files for reading and creates none; the share flags ask that a reader not block
 * other users of the file.
 */
#include "diagnostics/src/lib/files.h"

namespace norva::diagnostics {

base::Result<platform::File> open_file_for_reading(const std::filesystem::path& path) {
  platform::OpenOptions options;
  options.access = platform::FileAccess::read;
  options.creation = platform::Creation::open_existing;
  options.share_read = true;
  options.share_write = true;
  options.share_delete = true;
  return platform::File::open(path, options);
}

}  // namespace norva::diagnostics
