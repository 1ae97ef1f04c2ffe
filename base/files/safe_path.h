// Relative paths taken from packages, manifests, the journal or the command
// line are checked here before they are joined to a folder. The Windows
// rules apply on every host, so a test on Linux means the same as on Windows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace norva::base {

// How a text splits into components by the Windows path rules.
struct WindowsPathComponents {
  std::string prefix;             // "C:", "\\server\share", "\\?\C:" ... or empty
  bool has_root = false;          // a separator after the prefix or at the start
  bool leading_current = false;   // "." at the very start of a text without prefix/root
  std::vector<std::string> parts; // the rest; ".." kept, "." and empty pieces skipped
};

WindowsPathComponents split_windows_path(std::string_view text);

// True when the text is not empty and every component is a plain file name
// that Windows stores as that name: no prefix, root, "." or "..", and none of
// the names Windows redirects elsewhere (":" streams, device names, trailing
// dots or blanks, control characters and <>"|?*). Device names, in any case and
// with any extension: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9,
// LPT0 to LPT9, COM¹ to COM³ and LPT¹ to LPT³.
bool is_safe_relative_path(std::string_view text);

// True when one component is such a plain, Windows-safe name.
bool is_safe_file_name(std::string_view name);

// Appends the components of a relative text to `dir`, splitting at both
// separators as Windows does; "." and empty pieces are dropped. Meant for
// texts that passed is_safe_relative_path.
std::filesystem::path join_relative(const std::filesystem::path& dir, std::string_view relative);

// Every backslash becomes a forward slash; nothing else changes.
std::string to_forward_slashes(std::string_view text);

}  // namespace norva::base
