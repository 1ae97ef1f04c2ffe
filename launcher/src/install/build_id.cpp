/*
 * Checks a build id in two stages: the character shape used in release addresses, then the extra
 * limits on folder names.
 */
#include "launcher/src/install/build_id.h"

#include <algorithm>

#include "base/files/safe_path.h"

namespace norva::launcher {
namespace {

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_name_char(char c) { return is_letter_or_digit(c) || c == '+' || c == '.' || c == '_' || c == '-'; }

}  // namespace

bool is_build_id_text(std::string_view build_id) {
  // Emptiness is tested first because front() on an empty view is undefined.
  if (build_id.empty() || build_id.size() > kMaxBuildIdFolderName) return false;
  return is_letter_or_digit(build_id.front()) && std::all_of(build_id.begin(), build_id.end(), is_name_char);
}

bool is_build_id_folder_name(std::string_view build_id) {
  // "nul.txt" passes this shape check and is refused by the next one.
  if (!is_build_id_text(build_id)) return false;
  // Device names ("con", "nul.txt", "com1") and a trailing dot.
  return base::is_safe_file_name(build_id);
}

}  // namespace norva::launcher
