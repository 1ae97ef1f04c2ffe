/*
 * Checks link text by length first, then by character, against fixed ASCII ranges that do not
 * depend on the locale.
 */
#include "launcher/src/core/link_text.h"

namespace norva::launcher {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

}  // namespace

// Empty text passes only when `count` is 0.
bool is_ascii_hex(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Here the limit is an upper bound, and empty text is refused.
bool is_link_token(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace norva::launcher
