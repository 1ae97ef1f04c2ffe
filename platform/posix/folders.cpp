/*
 * Derives the user's folders and locale from environment variables, with fallbacks where they are
 * unset or unusable. known_folder builds on data_home and home_folder, whose error it passes on
 * when no home is found. Paths are only composed here; nothing is created or checked for
 * existence.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace norva::platform {

using base::Result;

namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test too, since its first character is the terminator.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return *home;
  passwd entry;
  passwd* found = nullptr;
  // The strings in `entry` point into this buffer, so the path is copied out before returning. An
  // entry too large for it makes the lookup fail.
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return base::fail("pasta pessoal do usuario desconhecida");
}

Result<std::filesystem::path> data_home() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data;
  auto home = home_folder();
  if (!home) return home;
  return *home / ".local" / "share";
}

// "pt_BR.UTF-8@euro" -> "pt-BR".
std::string locale_tag(std::string_view value) {
  // Without a '.' or '@' the whole value stays. "C.UTF-8" is cut to "C" and so gives "en-US".
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return "en-US";
  std::string tag(value);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
    case KnownFolder::roaming_app_data:
      return data_home();
    case KnownFolder::desktop: {
      if (auto desktop = absolute_env("XDG_DESKTOP_DIR")) return *desktop;
      auto home = home_folder();
      if (!home) return home;
      return *home / "Desktop";
    }
    case KnownFolder::programs: {
      auto data = data_home();
      if (!data) return data;
      return *data / "applications";
    }
  }
  return base::fail("pasta conhecida desconhecida");
}

std::string user_locale_name() {
  // Order is precedence: the first non-empty variable decides, so LC_ALL overrides LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return locale_tag(value);
  }
  return "en-US";
}

}  // namespace norva::platform
