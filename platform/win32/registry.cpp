/*
 * Reads, writes and deletes string and DWORD values, and whole keys, under HKEY_CURRENT_USER.
 * Writing goes through a RegistryKey from create_registry_key, which owns the open key until it is
 * destroyed or moved from; the other functions take a key path and leave no key open. Key paths
 * and value names pass through key_name and value_name before any system call, and failed statuses
 * become Errors in check.
 */
#include "platform/registry.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "platform/win32/os_error.h"
#include "platform/win32/text.h"

namespace norva::platform {

using base::Result;
using win32::fail_code;

namespace {

// The registry calls return their error instead of setting the last error.
Result<void> check(LSTATUS status) {
  if (status != ERROR_SUCCESS) return fail_code(static_cast<uint32_t>(status));
  return {};
}

// A key path relative to HKEY_CURRENT_USER. An empty one would name HKEY_CURRENT_USER itself,
// which RegDeleteTreeW would empty: refused.
Result<std::wstring> key_name(std::string_view key_path) {
  // The system call sees only the text before the first NUL, so "a\b", NUL, "c" would act on
  // "a\b", which matters most when deleting a tree.
  if (key_path.empty() || key_path.find('\0') != std::string_view::npos) return fail_code(ERROR_INVALID_PARAMETER);
  return win32::widen(key_path);
}

// Unlike a key path, an empty name is allowed: it stands for the key's default value.
Result<std::wstring> value_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail_code(ERROR_INVALID_PARAMETER);
  return win32::widen(name);
}

// `size` counts bytes, not characters, and for a string it must include the terminating NUL.
Result<void> set_value(void* key, std::string_view name, DWORD type, const void* data, size_t size) {
  auto wide_name = value_name(name);
  if (!wide_name) return std::unexpected(std::move(wide_name.error()));
  return check(::RegSetValueExW(static_cast<HKEY>(key), wide_name->c_str(), 0, type, static_cast<const BYTE*>(data),
                                static_cast<DWORD>(size)));
}

// Removes every trailing NUL, not just one, so a string stored with extra terminators reads the
// same as one with a single NUL.
RegistryValue string_value(std::wstring data) {
  // REG_SZ as stored ends with its NUL (RegGetValueW adds one if it was missing).
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return win32::narrow(data);
}

}  // namespace

// The source is left with a null key, so only one of the two objects closes it.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : key_path_(std::move(other.key_path_)), key_(std::exchange(other.key_, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  // Without this test a self-assignment would close the key and then keep the dead handle.
  // Otherwise the old key is closed first, as nothing else would close it after the overwrite.
  if (this != &other) {
    if (key_ != nullptr) ::RegCloseKey(static_cast<HKEY>(key_));
    key_path_ = std::move(other.key_path_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

RegistryKey::~RegistryKey() {
  if (key_ != nullptr) ::RegCloseKey(static_cast<HKEY>(key_));
}

Result<void> RegistryKey::set_string(std::string_view name, std::string_view value) {
  // REG_SZ data ends at its first NUL, so text after an embedded one would be lost to many
  // readers.
  if (value.find('\0') != std::string_view::npos) return fail_code(ERROR_INVALID_PARAMETER);
  std::wstring data = win32::widen(value);
  // The + 1 stores the terminator that c_str() guarantees: "ab" is written as 6 bytes.
  return set_value(key_, name, REG_SZ, data.c_str(), (data.size() + 1) * sizeof(wchar_t));
}

Result<void> RegistryKey::set_dword(std::string_view name, uint32_t value) {
  DWORD data = value;
  return set_value(key_, name, REG_DWORD, &data, sizeof data);
}

Result<RegistryKey> create_registry_key(std::string_view key_path) {
  auto name = key_name(key_path);
  if (!name) return std::unexpected(std::move(name.error()));
  HKEY key = nullptr;
  if (auto created = check(::RegCreateKeyW(HKEY_CURRENT_USER, name->c_str(), &key)); !created)
    return std::unexpected(std::move(created.error()));
  RegistryKey opened{std::string(key_path)};
  // From here the RegistryKey owns the key, and its destructor closes it.
  opened.key_ = key;
  return opened;
}

Result<RegistryValue> read_registry_value(std::string_view key_path, std::string_view name) {
  auto key = key_name(key_path);
  if (!key) return std::unexpected(std::move(key.error()));
  auto wide_name = value_name(name);
  if (!wide_name) return std::unexpected(std::move(wide_name.error()));
  // A value of another type, such as REG_BINARY, makes the call fail, so the code below handles
  // just these two.
  constexpr DWORD kTypes = RRF_RT_REG_SZ | RRF_RT_REG_DWORD;
  std::wstring data;
  for (;;) {
    DWORD type = 0;
    // In bytes, both ways: the room offered going in, the size of the data coming out. It is set
    // anew each round because the call overwrites it.
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, key->c_str(), wide_name->c_str(), kTypes, &type,
                                    data.empty() ? nullptr : data.data(), &size);
    // The first round, and a value that grew meanwhile, only learn the size.
    if ((status == ERROR_SUCCESS && data.empty()) || status == ERROR_MORE_DATA) {
      // The 2 extra characters keep the buffer from being empty even for a size of 0, which would
      // repeat the size query forever, and make up for an odd byte count rounded down. A size of 6
      // gives 5 characters, or 10 bytes.
      data.assign(size / sizeof(wchar_t) + 2, L'\0');
      continue;
    }
    if (auto read = check(status); !read) return std::unexpected(std::move(read.error()));
    if (type == REG_DWORD) {
      DWORD number = 0;
      // The number lies in a buffer of wide characters, so its bytes are copied out. A DWORD's
      // size of 4 gave a buffer of 8 bytes, enough for the copy.
      std::memcpy(&number, data.data(), sizeof number);
      return RegistryValue(static_cast<uint32_t>(number));
    }
    // Cuts the spare room off, using the size that the successful read reported.
    data.resize(size / sizeof(wchar_t));
    return string_value(std::move(data));
  }
}

Result<bool> registry_key_exists(std::string_view key_path) {
  auto name = key_name(key_path);
  if (!name) return std::unexpected(std::move(name.error()));
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, name->c_str(), 0, KEY_QUERY_VALUE, &key);
  // A missing key is an answer, not an error. Other failures, such as denied access, are reported,
  // so false does not hide them.
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (auto opened = check(status); !opened) return std::unexpected(std::move(opened.error()));
  ::RegCloseKey(key);
  return true;
}

Result<void> delete_registry_value(std::string_view key_path, std::string_view name) {
  auto key = key_name(key_path);
  if (!key) return std::unexpected(std::move(key.error()));
  auto wide_name = value_name(name);
  if (!wide_name) return std::unexpected(std::move(wide_name.error()));
  // Deleting a value that is not there fails with kind not_found; a caller that doesn't mind has
  // to check for it.
  return check(::RegDeleteKeyValueW(HKEY_CURRENT_USER, key->c_str(), wide_name->c_str()));
}

Result<void> delete_registry_tree(std::string_view key_path) {
  auto name = key_name(key_path);
  if (!name) return std::unexpected(std::move(name.error()));
  // Removes the named key itself along with its subkeys and values.
  return check(::RegDeleteTreeW(HKEY_CURRENT_USER, name->c_str()));
}

}  // namespace norva::platform
