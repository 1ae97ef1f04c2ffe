// Every failure of the setup is one message text (Portuguese, without diacritics), shown as it is.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"

namespace norva::setup {

template <class T = void>
using SetupResult = std::expected<T, std::string>;

inline std::unexpected<std::string> setup_fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The system's description of an error followed by " (os error N)".
inline std::string system_error_text(const base::Error& error) { return error.to_string(); }

// The system's status code in decimal; an error without one (the POSIX stand-in lacking a home
// folder) shows its own text instead.
std::string status_code(const base::Error& error);

// File, path, drive, network path or network name not found; ENOENT and ENOTDIR on POSIX.
bool is_not_found_error(const base::Error& error);

inline constexpr const char* kProductName = "Tovrel";

}  // namespace norva::setup
