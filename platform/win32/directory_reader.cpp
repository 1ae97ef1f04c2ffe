/*
 * Walks one directory with the Win32 find calls, optionally limited to names with a given prefix.
 * Opening already fetches the first entry, so it waits in the shared state until next() hands it
 * out; later calls fetch one entry at a time. Each entry carries the status found by the listing,
 * which status() returns without asking the disk again.
 */
#include "platform/directory_reader.h"

#include <windows.h>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/win32/file_info.h"
#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;
using win32::fail_code;
using win32::fail_last;

struct DirectoryReader::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  // True only between a successful open and the first next(), or briefly inside next().
  bool have_data = false;  // `data` holds an entry not yet returned
  ~State() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }
};

namespace {

bool is_dot_or_dot_dot(const wchar_t* name) {
  // Compares the whole name, so ".git" and "..." still count as entries.
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

ListedEntry entry_from(const WIN32_FIND_DATAW& data) {
  // dwReserved0 holds the reparse tag of a reparse point.
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  FileStatus status = win32::status_from(data.dwFileAttributes, data.dwReserved0, size, data.ftLastWriteTime);
  return {std::filesystem::path(data.cFileName), status.kind, status};
}

}  // namespace

DirectoryReader::DirectoryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because destroying the pointer needs the complete State. A reader that was moved
// from has no state and may only be assigned to or destroyed.
DirectoryReader::DirectoryReader(DirectoryReader&&) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&&) noexcept = default;
DirectoryReader::~DirectoryReader() = default;

Result<DirectoryReader> DirectoryReader::open(const std::filesystem::path& path) { return open(path, {}); }

Result<DirectoryReader> DirectoryReader::open(const std::filesystem::path& path, std::string_view name_prefix) {
  auto wide = win32::long_path(path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  std::wstring pattern = *wide;
  // A drive's root already ends in a separator. For C:\logs and the prefix "app" the pattern
  // becomes \\?\C:\logs\app*.
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern.append(name_prefix.begin(), name_prefix.end());  // plain ASCII: no wildcard of its own
  pattern += L'*';
  auto state = std::make_unique<State>();
  state->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (state->find == INVALID_HANDLE_VALUE) {
    // Saved at once, since the status query below may overwrite the last error.
    DWORD err = ::GetLastError();
    // Nothing matched: fine for a directory with no entries at all (a drive's root).
    if (err == ERROR_FILE_NOT_FOUND) {
      auto here = platform::status(path);
      // This reader has no find handle, so next() reports the end straight away. A prefix that
      // matches nothing also ends here.
      if (here && here->kind == FileKind::directory) return DirectoryReader(std::move(state));
    }
    return fail_code(err);
  }
  state->have_data = true;
  return DirectoryReader(std::move(state));
}

Result<std::optional<ListedEntry>> DirectoryReader::next() {
  for (;;) {
    if (!state_->have_data) {
      if (state_->find == INVALID_HANDLE_VALUE) return std::optional<ListedEntry>();
      if (!::FindNextFileW(state_->find, &state_->data)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) return std::optional<ListedEntry>();
        return fail_last();
      }
    }
    // Cleared before the name test, so a skipped "." or ".." makes the loop fetch the next entry.
    state_->have_data = false;
    if (!is_dot_or_dot_dot(state_->data.cFileName)) return entry_from(state_->data);
  }
}

Result<FileStatus> DirectoryReader::status(const ListedEntry& entry) const {
#ifdef NORVA_TESTING
  if (auto fault = faults::injected_fault(faults::FaultPoint::entry, entry.name)) return std::unexpected(*fault);
#endif
  if (entry.status) return *entry.status;
  return fail_code(ERROR_INVALID_PARAMETER);  // not an entry of a listing
}

}  // namespace norva::platform
