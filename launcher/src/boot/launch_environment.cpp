/*
 * Edits a list of NAME=VALUE strings that serves as a child's environment. Setting, removing and
 * looking up all find an entry through name_of and the same folded comparison, so they agree on
 * where a name ends and which names are equal.
 */
#include "launcher/src/boot/launch_environment.h"

#include <algorithm>

#include "platform/environment.h"

namespace norva::launcher {

namespace {

char fold(char c) {
#ifdef _WIN32
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
#endif
  return c;
}

bool starts_with_name(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (fold(text[k]) != fold(prefix[k])) return false;
  }
  return true;
}

// Windows keeps hidden entries such as "=C:=C:\\dir" whose name starts with '='.
std::string_view name_of(std::string_view entry) {
  // The search starts at the second character, so "=C:=C:\dir" has the name "=C:" and not an empty
  // one. An entry without a further '=' counts as a name throughout.
  size_t eq = entry.find('=', entry.empty() ? 0 : 1);
  return entry.substr(0, eq == std::string_view::npos ? entry.size() : eq);
}

bool same_name(std::string_view entry, std::string_view name) {
  std::string_view entry_name = name_of(entry);
  return entry_name.size() == name.size() && starts_with_name(entry_name, name);
}

}  // namespace

LaunchEnvironment LaunchEnvironment::inherited() { return LaunchEnvironment(platform::current_environment()); }

LaunchEnvironment::LaunchEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

void LaunchEnvironment::set(std::string_view name, std::string_view value) {
  // Removing first drops each entry of that name, duplicates included, so exactly one is left, at
  // the end of the list.
  remove(name);
  std::string entry(name);
  entry += '=';
  entry += value;
  entries_.push_back(std::move(entry));
}

void LaunchEnvironment::remove(std::string_view name) {
  std::erase_if(entries_, [name](const std::string& entry) { return same_name(entry, name); });
}

void LaunchEnvironment::remove_family(std::string_view prefix) {
  // Matching against the name alone keeps a prefix from reaching into the value.
  std::erase_if(entries_, [prefix](const std::string& entry) { return starts_with_name(name_of(entry), prefix); });
}

std::optional<std::string> LaunchEnvironment::value(std::string_view name) const {
  for (const std::string& entry : entries_) {
    if (same_name(entry, name)) return entry.substr(name_of(entry).size() + 1);
  }
  return std::nullopt;
}

}  // namespace norva::launcher
