// Registration of a URL scheme for the current user only (no administrator rights needed), so
// that Windows starts the registered program with the link as its argument.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace norva::shared {

// The switch placed before the link in the registered command. The link is the single argument
// after it, so a link that carries a double quote cannot smuggle in switches of its own.
inline constexpr std::string_view kLinkSwitch = "--link";

// One value to write: its name (empty for the key's default value) and its text.
using RegistryText = std::pair<std::string, std::string>;

// Creates or opens the key (relative to the current user's hive) and writes the values in order
// as REG_SZ; stops at the first value that fails and leaves what was written before it.
base::Result<void> create_registry_key(std::string_view key_path, const std::vector<RegistryText>& values);

// Registers `scheme` (a-z, 0-9 and "-" only) under "Software\Classes\<scheme>" to start
// `executable` with the link; running it again overwrites the same values.
base::Result<void> register_url_protocol(std::string_view scheme, const std::filesystem::path& executable,
                                         std::string_view display_name);

}  // namespace norva::shared
