/*
 * Lists one directory entry by entry and fetches an entry's full status only on request. open
 * builds the State with the stream and the name filter, next advances that stream, and status
 * looks the entry's name up in the same directory. Moving a reader hands its State over, so next
 * and status must not be called on the moved-from one.
 */
#include "platform/directory_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fault_injection.h"
#include "platform/posix/os_error.h"
#include "platform/posix/stat.h"

namespace norva::platform {

using base::Result;
using posix::fail_last;

// The state exists before opendir runs, so after a failed open it is destroyed with a null stream.
struct DirectoryReader::State {
  DIR* dir = nullptr;
  std::string name_prefix;
  ~State() {
    if (dir != nullptr) ::closedir(dir);
  }
};

namespace {

// Takes the kind from the listing itself, without a stat per entry. An empty result means the
// caller has to ask status() for it.
std::optional<FileKind> kind_from_d_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::file;
    case DT_DIR:
      return FileKind::directory;
    case DT_LNK:
      return FileKind::link;
    case DT_UNKNOWN:
      return std::nullopt;  // the file system does not say
    default:
      return FileKind::other;
  }
}

}  // namespace

DirectoryReader::DirectoryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
DirectoryReader::DirectoryReader(DirectoryReader&&) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&&) noexcept = default;
DirectoryReader::~DirectoryReader() = default;

Result<DirectoryReader> DirectoryReader::open(const std::filesystem::path& path) { return open(path, {}); }

Result<DirectoryReader> DirectoryReader::open(const std::filesystem::path& path, std::string_view name_prefix) {
  auto state = std::make_unique<State>();
  state->name_prefix = name_prefix;
  state->dir = ::opendir(path.c_str());
  if (state->dir == nullptr) return fail_last();
  return DirectoryReader(std::move(state));
}

Result<std::optional<ListedEntry>> DirectoryReader::next() {
  for (;;) {
    // Only errno separates a failed readdir from the end, which is returned as an empty optional.
    errno = 0;
    struct dirent* entry = ::readdir(state_->dir);
    if (entry == nullptr) {
      if (errno != 0) return fail_last();
      return std::optional<ListedEntry>();
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The match is by bytes and case-sensitive: prefix "log" accepts "log1" but not "Log1"; an
    // empty prefix accepts every name.
    if (!std::string_view(entry->d_name).starts_with(state_->name_prefix)) continue;
    return ListedEntry{std::filesystem::path(entry->d_name), kind_from_d_type(entry->d_type), std::nullopt};
  }
}

Result<FileStatus> DirectoryReader::status(const ListedEntry& entry) const {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::entry, entry.name)) return std::unexpected(*fault);
#endif
  if (entry.status) return *entry.status;
  struct stat st;
  // Resolved against the open descriptor, so the lookup still works after the directory is
  // renamed. A link is described itself, not its target.
  if (::fstatat(::dirfd(state_->dir), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_last();
  return posix::status_from_stat(st);
}

}  // namespace norva::platform
