// Linux has no credential manager: this stand-in keeps the credential removal testable. The store
// is one text file, $XDG_CONFIG_HOME/norva-credentials (or ~/.config/norva-credentials), one line
// "<type> <target>" per credential (secrets are not kept); answers carry the Windows codes.
#include "platform/credentials.h"

#include <cstdlib>
#include <sstream>

#include "platform/file.h"
#include "platform/fs.h"

namespace norva::platform {

namespace {

namespace fs = std::filesystem;

// The kind is always `other`, so callers tell these errors apart by the code.
base::Error credential_error(int64_t code, std::string message) {
  return base::Error::from_os({code, base::OsErrorKind::other, std::move(message)});
}

// Only absolute values count: an empty or relative XDG_CONFIG_HOME falls through to HOME, and with
// neither usable the lookup fails.
base::Result<fs::path> store_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config) / "norva-credentials";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".config" / "norva-credentials";
  return std::unexpected(
      credential_error(1312, "pasta pessoal do usuario desconhecida"));  // ERROR_NO_SUCH_LOGON_SESSION
}

// A missing file is an empty store, so the first write needs no setup; any other open error is
// passed on.
base::Result<std::vector<StoredCredential>> load_store(const fs::path& path) {
  std::vector<StoredCredential> stored;
  auto file = File::open(path, {.access = FileAccess::read});
  if (!file) {
    if (file.error().os_error() && file.error().os_error()->kind == base::OsErrorKind::not_found) return stored;
    return std::unexpected(std::move(file.error()));
  }
  auto text = file->read_up_to(1 << 20);
  if (!text) return std::unexpected(std::move(text.error()));
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first blank lets a target contain blanks itself: "1 my server" gives type 1
    // and target "my server".
    const size_t blank = line.find(' ');
    // A line without a blank is skipped, and so disappears at the next save.
    if (blank == std::string::npos) continue;
    // strtoul stops at the blank, so the whole line can be passed for the type.
    stored.push_back({line.substr(blank + 1), static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10))});
  }
  return stored;
}

// Rewrites the whole file from the list, creating its folder first because the configuration
// folder may not exist yet.
base::Result<void> save_store(const fs::path& path, const std::vector<StoredCredential>& stored) {
  std::string text;
  for (const auto& credential : stored) text += std::to_string(credential.type) + " " + credential.target + "\n";
  if (auto made = platform::create_directories(path.parent_path()); !made) return made;
  auto file = File::open(path, {.access = FileAccess::write, .creation = Creation::create_always});
  if (!file) return std::unexpected(std::move(file.error()));
  return file->write_all(text);
}

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Only a trailing "*" is a wildcard: "norva*" matches "Norva/x", and "*" alone matches every
// target. Elsewhere the star is an ordinary character, and an empty filter matches only an empty
// target.
bool matches(std::string_view filter, std::string_view target) {
  if (!filter.empty() && filter.back() == '*') {
    filter.remove_suffix(1);
    return target.size() >= filter.size() && equal_ignoring_case(target.substr(0, filter.size()), filter);
  }
  return equal_ignoring_case(filter, target);
}

}  // namespace

// Finding no match is an error with kCredentialNotFoundCode, so a successful result holds at least
// one credential.
base::Result<std::vector<StoredCredential>> enumerate_credentials(std::string_view filter) {
  auto path = store_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto stored = load_store(*path);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<StoredCredential> found;
  for (auto& credential : *stored)
    if (matches(filter, credential.target)) found.push_back(credential);
  if (found.empty()) return std::unexpected(credential_error(kCredentialNotFoundCode, "Element not found."));
  return found;
}

// Type and target must both match, the target without ASCII case and without wildcards. Only the
// first match is removed.
base::Result<void> delete_credential(std::string_view target, uint32_t type) {
  auto path = store_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto stored = load_store(*path);
  if (!stored) return std::unexpected(std::move(stored.error()));
  for (auto at = stored->begin(); at != stored->end(); ++at) {
    if (at->type == type && equal_ignoring_case(at->target, target)) {
      // The erase invalidates the iterator, so the function returns from here instead of going on
      // with the loop.
      stored->erase(at);
      return save_store(*path, *stored);
    }
  }
  return std::unexpected(credential_error(kCredentialNotFoundCode, "Element not found."));
}

#ifdef NORVA_TESTING

// The two unnamed parameters are not stored. If the pair of type and target is already there, the
// call succeeds and leaves the file untouched, keeping the spelling first stored.
base::Result<void> write_credential(std::string_view target, uint32_t type, std::string_view, std::string_view) {
  auto path = store_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto stored = load_store(*path);
  if (!stored) return std::unexpected(std::move(stored.error()));
  for (const auto& credential : *stored)
    if (credential.type == type && equal_ignoring_case(credential.target, target)) return {};
  stored->push_back({std::string(target), type});
  return save_store(*path, *stored);
}

#endif  // NORVA_TESTING

}  // namespace norva::platform
