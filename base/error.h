// Error chains: every fallible call returns Result<T>; each level adds its own
// context message, outermost first, and the root may carry an OS error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::base {

// Classification of an OS error, independent of the platform's numbering.
enum class OsErrorKind {
  other,
  not_found,
  access_denied,
  already_exists,
  disk_full,
  sharing_violation,
  lock_violation,
  would_block,
  interrupted,
  timed_out,
  invalid_input,
};

struct OsError {
  int64_t code = 0;  // errno on POSIX, the Windows error code on Win32
  OsErrorKind kind = OsErrorKind::other;
  std::string message;  // the system's own text for the code
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { levels_.push_back(std::move(message)); }
  static Error from_os(OsError os);

  // Adds an outer level. "nao foi possivel abrir journal" becomes the
  // outermost message; the previous chain stays below it.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;

  // Every level, outermost first; an OS error renders as its last level
  // "<system message> (os error N)".
  const std::vector<std::string>& levels() const { return levels_; }
  const std::optional<OsError>& os_error() const { return os_; }
  std::optional<OsErrorKind> os_kind() const;

  // The one-line form: levels joined by ": ".
  std::string to_string() const;
  // The innermost message (the root cause).
  const std::string& root() const { return levels_.back(); }

 private:
  std::vector<std::string> levels_;  // outermost first
  std::optional<OsError> os_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Adds a context level to a failed result; a success passes unchanged.
template <class T>
Result<T> with_context(Result<T> result, std::string message) {
  if (!result) result.error().context(std::move(message));
  return result;
}

// "<message> (os error N)"
std::string format_os_error(int64_t code, std::string_view message);

}  // namespace norva::base
