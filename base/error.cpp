/*
 * Builds error chains: from_os starts one with the rendered system text, context puts outer
 * messages in front, and to_string joins them for display.
 */
#include "base/error.h"

namespace norva::base {

std::string format_os_error(int64_t code, std::string_view message) {
  std::string out(message);
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

Error Error::from_os(OsError os) {
  // The text is rendered before os is moved on the next line; the other order would read a
  // moved-from message.
  Error e(format_os_error(os.code, os.message));
  e.os_ = std::move(os);
  return e;
}

Error& Error::context(std::string message) & {
  levels_.insert(levels_.begin(), std::move(message));
  return *this;
}

Error&& Error::context(std::string message) && {
  levels_.insert(levels_.begin(), std::move(message));
  return std::move(*this);
}

std::optional<OsErrorKind> Error::os_kind() const {
  if (!os_) return std::nullopt;
  return os_->kind;
}

std::string Error::to_string() const {
  std::string out;
  for (const auto& level : levels_) {
    if (!out.empty()) out += ": ";
    out += level;
  }
  return out;
}

}  // namespace norva::base
