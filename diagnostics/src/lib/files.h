// Opening files that the client, the exit observer and the upload thread share.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/file.h"

namespace norva::diagnostics {

// An existing file opened for reading; others may read, write and delete it
// meanwhile.
base::Result<platform::File> open_file_for_reading(const std::filesystem::path& path);

}  // namespace norva::diagnostics
