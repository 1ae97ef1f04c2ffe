// What the install's registration finds before it writes the desktop shortcut, the uninstall
// entry and the URL scheme, so a failed fresh install can put back exactly that: what it created
// goes, what it replaced comes back, and what it could not read is left as it is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace norva::setup {

enum class PriorState { absent, present, unknown };

struct FileBackup {
  PriorState state = PriorState::unknown;
  std::string bytes;  // when present
};

// A key and the names of the values the install writes in it.
struct RegistryKeyValues {
  std::string path;
  std::vector<std::string> names;
};

struct RegistryBackup {
  struct Value {
    std::string name;
    PriorState state = PriorState::unknown;
    platform::RegistryValue value;  // when present
  };
  struct Key {
    std::string path;
    PriorState state = PriorState::unknown;
    std::vector<Value> values;
  };
  std::vector<Key> keys;  // parents before their subkeys
};

FileBackup back_up_file(const std::filesystem::path& path);
// Failures ignored: there is nothing further to fall back on.
void restore_file(const std::filesystem::path& path, const FileBackup& backup);

RegistryBackup back_up_registry(const std::vector<RegistryKeyValues>& keys);
// Subkeys first: a key that was absent goes with everything in it; in a key that was present each
// listed value gets its old content back, or goes when it was absent. Failures ignored.
void restore_registry(const RegistryBackup& backup);

}  // namespace norva::setup
