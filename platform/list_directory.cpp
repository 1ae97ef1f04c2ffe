#include "platform/directory_reader.h"
#include "platform/fs.h"

namespace norva::platform {


base::Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) {
  auto reader = DirectoryReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::vector<DirEntry> entries;
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) return entries;
    // An entry that vanished meanwhile or cannot be examined is left out; the others still count.
    auto status = reader->status(**entry);
    if (status) entries.push_back({std::move((*entry)->name), *status});
  }
}

}  // namespace norva::platform
