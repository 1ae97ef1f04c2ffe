/*
 * Checks a token's length first, then each byte against fixed ASCII ranges, so the result does not
 * depend on the locale.
 */
#include "launcher/src/links/link_text.h"

namespace norva::launcher {
namespace {

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

}  // namespace

bool is_link_token(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace norva::launcher
