// The current user's registry, as much as the installer needs. Win32: RegCreateKeyW,
// RegSetValueExW (REG_SZ, REG_DWORD), RegGetValueW, RegOpenKeyExW, RegDeleteKeyValueW,
// RegDeleteTreeW, RegCloseKey on HKEY_CURRENT_USER.
// POSIX has no registry: a small file-backed stand-in under $XDG_CONFIG_HOME (or ~/.config)
// "/norva-registry/" keeps the feature testable. Key paths compare without ASCII case there too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace norva::platform {

using RegistryValue = std::variant<std::string, uint32_t>;  // REG_SZ or REG_DWORD

// An open key under HKEY_CURRENT_USER, closed on destruction.
class RegistryKey {
 public:
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // An empty name sets the key's default value.
  base::Result<void> set_string(std::string_view name, std::string_view value);
  base::Result<void> set_dword(std::string_view name, uint32_t value);

 private:
  friend base::Result<RegistryKey> create_registry_key(std::string_view key_path);
  explicit RegistryKey(std::string key_path) : key_path_(std::move(key_path)) {}

  std::string key_path_;
#ifdef _WIN32
  void* key_ = nullptr;  // HKEY
#endif
};

// Opens the key, creating it and any missing parents. The path is "\"-separated, relative to
// HKEY_CURRENT_USER, e.g. "Software\Classes\tovrel".
base::Result<RegistryKey> create_registry_key(std::string_view key_path);

// A value as stored; not_found when the key or the value is absent.
base::Result<RegistryValue> read_registry_value(std::string_view key_path, std::string_view name);

// Whether the key exists.
base::Result<bool> registry_key_exists(std::string_view key_path);

// Deletes one value of the key; not_found when the key or the value is absent.
base::Result<void> delete_registry_value(std::string_view key_path, std::string_view name);

// Deletes the key with all its subkeys and values; not_found when it is absent.
base::Result<void> delete_registry_tree(std::string_view key_path);

}  // namespace norva::platform
