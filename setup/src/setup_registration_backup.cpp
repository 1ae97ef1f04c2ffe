/*
 * Records files and registry values before they are changed and puts them back afterwards. Each
 * item is kept as present, absent or unknown, and the restore functions act on that state: present
 * is written back, absent is deleted, unknown is left untouched. Restoring is best effort, so one
 * failure does not stop the rest.
 */
#include "setup/src/setup_registration_backup.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "setup/src/setup_result.h"

namespace norva::setup {

namespace fs = std::filesystem;

namespace {

// Far above a shell link or the sandbox's text files; anything larger is left alone.
constexpr size_t kMaxBackupBytes = 1024 * 1024;

}  // namespace

FileBackup back_up_file(const fs::path& path) {
  auto file = platform::File::open(path, {.access = platform::FileAccess::read});
  // Only a definite not-found counts as absent, because restoring an absent file deletes it; a
  // file that merely could not be opened must survive.
  if (!file) return {is_not_found_error(file.error()) ? PriorState::absent : PriorState::unknown, {}};
  // One byte above the limit tells a file of exactly 1048576 bytes, which is kept, from a larger
  // one, which becomes unknown.
  auto bytes = file->read_up_to(kMaxBackupBytes + 1);
  if (!bytes || bytes->size() > kMaxBackupBytes) return {PriorState::unknown, {}};
  return {PriorState::present, std::move(*bytes)};
}

void restore_file(const fs::path& path, const FileBackup& backup) {
  if (backup.state == PriorState::absent) {
    (void)platform::remove_file(path);
  } else if (backup.state == PriorState::present) {
    auto file = platform::File::open(
        path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_always});
    if (file) (void)file->write_all(backup.bytes);
  }
}

RegistryBackup back_up_registry(const std::vector<RegistryKeyValues>& keys) {
  RegistryBackup backup;
  for (const auto& [path, names] : keys) {
    // Stays unknown if the query below fails, so the restore skips this key.
    RegistryBackup::Key key{path, PriorState::unknown, {}};
    if (auto exists = platform::registry_key_exists(path))
      key.state = *exists ? PriorState::present : PriorState::absent;
    if (key.state == PriorState::present) {
      for (const auto& name : names) {
        auto value = platform::read_registry_value(path, name);
        if (value)
          key.values.push_back({name, PriorState::present, std::move(*value)});
        else
          key.values.push_back(
              {name, is_not_found_error(value.error()) ? PriorState::absent : PriorState::unknown, {}});
      }
    }
    backup.keys.push_back(std::move(key));
  }
  return backup;
}

// Goes through the keys last to first. In a key that existed, only the recorded values are
// touched; a key that was absent goes with everything below it.
void restore_registry(const RegistryBackup& backup) {
  for (auto key = backup.keys.rbegin(); key != backup.keys.rend(); ++key) {
    if (key->state == PriorState::absent) {
      (void)platform::delete_registry_tree(key->path);
      continue;
    }
    if (key->state != PriorState::present) continue;
    for (const auto& value : key->values) {
      if (value.state == PriorState::absent) {
        (void)platform::delete_registry_value(key->path, value.name);
      } else if (value.state == PriorState::present) {
        auto opened = platform::create_registry_key(key->path);
        if (!opened) continue;
        if (const auto* text = std::get_if<std::string>(&value.value))
          (void)opened->set_string(value.name, *text);
        else
          (void)opened->set_dword(value.name, std::get<uint32_t>(value.value));
      }
    }
  }
}

}  // namespace norva::setup
