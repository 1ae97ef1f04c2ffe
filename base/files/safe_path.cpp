/*
 * Parses path text by Windows rules, the same way on every platform and without touching the file
 * system. split_windows_path separates prefix, root and parts; is_safe_relative_path accepts only
 * text that consists of parts alone, each passing is_safe_file_name. join_relative ignores any
 * prefix or root and appends the parts unchecked, ".." included, so the check belongs before the
 * join.
 */
#include "base/files/safe_path.h"

#include <algorithm>
#include <array>

#include "base/text/text.h"
#include "platform/path.h"

namespace norva::base {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives the index of the first separator at or after from, or the text's size when there is none.
size_t next_separator(std::string_view text, size_t from) {
  while (from < text.size() && !is_separator(text[from])) ++from;
  return from;
}

// Length of a prefix that starts with two separators: "\\?\C:", "\\?\UNC\s\sh",
// "\\?\x", "\\.\dev" or "\\server\share".
size_t double_separator_prefix(std::string_view text) {
  if (text.size() >= 4 && (text[2] == '?' || text[2] == '.') && is_separator(text[3])) {
    size_t start = 4;
    if (text[2] == '?' && text.substr(4, 4) == "UNC\\") {
      // In "\\?\UNC\s\sh\x" the server ends at 9 and the share at 12, so the prefix is the first
      // 12 characters.
      size_t server_end = next_separator(text, 8);
      return server_end < text.size() ? next_separator(text, server_end + 1) : server_end;
    }
    // The prefix stops after the colon, which leaves the separator behind it to be counted as the
    // root.
    if (text[2] == '?' && text.size() >= 6 && is_ascii_letter(text[4]) && text[5] == ':') return 6;
    return next_separator(text, start);
  }
  size_t server_end = next_separator(text, 2);
  return server_end < text.size() ? next_separator(text, server_end + 1) : server_end;
}

bool is_device_name(std::string_view name) {
  // The base name before the first dot decides: "nul.txt" is the device too,
  // and so is "con .txt" (Windows drops the blanks).
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string base = lower_ascii(stem);
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  // COM0 to COM9 and LPT0 to LPT9, and the superscript digits Windows also
  // maps to ports: "¹", "²", "³" (U+00B9, U+00B2, U+00B3).
  std::string_view digit = std::string_view(base).substr(3);
  // "com" alone leaves nothing here and "com10" leaves two digits, so neither is a device.
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

WindowsPathComponents split_windows_path(std::string_view text) {
  WindowsPathComponents out;
  size_t pos = 0;
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    pos = double_separator_prefix(text);
  } else if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    pos = 2;
  }
  out.prefix = std::string(text.substr(0, pos));
  // "C:\a" has a prefix and a root, while "C:a" has only the prefix: it is relative to the drive's
  // current folder.
  if (pos < text.size() && is_separator(text[pos])) {
    out.has_root = true;
    ++pos;
  }
  if (out.prefix.empty() && !out.has_root && !text.empty() && text[0] == '.' &&
      (text.size() == 1 || is_separator(text[1]))) {
    // Only a dot at the very start is recorded: "./a" sets the flag, while "a/./b" simply yields
    // the parts "a" and "b".
    out.leading_current = true;
    pos = 1;
  }
  while (pos < text.size()) {
    size_t end = next_separator(text, pos);
    std::string_view piece = text.substr(pos, end - pos);
    // Doubled and trailing separators give empty pieces, which are dropped. A ".." is kept, so
    // that is_safe_file_name can refuse it.
    if (!piece.empty() && piece != ".") out.parts.emplace_back(piece);
    pos = end + 1;
  }
  return out;
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned type matters: as a signed char, a UTF-8 byte above 0x7F would be negative and be
  // refused as a control character.
  for (unsigned char c : name) {
    if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' ||
        c == '?' || c == '*')
      return false;
  }
  // Windows drops trailing dots and blanks, so "a." would open the same file as "a".
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_device_name(name);
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty()) return false;
  WindowsPathComponents parts = split_windows_path(text);
  if (!parts.prefix.empty() || parts.has_root || parts.leading_current) return false;
  // all_of is true for an empty list, so text without parts needs its own refusal.
  if (parts.parts.empty()) return false;
  return std::all_of(parts.parts.begin(), parts.parts.end(), [](const std::string& p) { return is_safe_file_name(p); });
}

std::filesystem::path join_relative(const std::filesystem::path& dir, std::string_view relative) {
  std::filesystem::path out = dir;
  for (const auto& part : split_windows_path(relative).parts) out /= platform::path_from_utf8(part);
  return out;
}

std::string to_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace norva::base
