// The one place where a Windows error code becomes an Error.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"

namespace norva::platform::win32 {

base::OsErrorKind kind_of_code(uint32_t code);

// Error::from_os with the code, its kind and FormatMessageW's text for it; `kind` overrides the
// kind where the call gives the code its meaning (OpenProcess says "invalid parameter" for a pid
// that no process has).
base::Error code_error(uint32_t code, std::optional<base::OsErrorKind> kind = std::nullopt);

// code_error of GetLastError().
base::Error last_error(std::optional<base::OsErrorKind> kind = std::nullopt);

// An HRESULT: a wrapped Windows code becomes that code, anything else keeps the HRESULT.
base::Error hresult_error(long hresult);

inline std::unexpected<base::Error> fail_code(uint32_t code) { return std::unexpected(code_error(code)); }
inline std::unexpected<base::Error> fail_last() { return std::unexpected(last_error()); }

}  // namespace norva::platform::win32
