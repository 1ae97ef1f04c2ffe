/*
 * Writes the per-user registry entries through which Windows opens links of a custom scheme with a
 * given program. register_url_protocol checks the scheme, then hands three keys in turn to
 * create_registry_key; the first failure ends the sequence and its error goes to the caller
 * unchanged.
 */
#include "shared/src/url_scheme.h"

#include "platform/path.h"
#include "platform/registry.h"

namespace norva::shared {

namespace {

// The system's status code in decimal; an error without one (the POSIX stand-in lacking a home
// folder) shows its own text instead.
std::string status_code(const base::Error& error) {
  if (error.os_error()) return std::to_string(error.os_error()->code);
  return error.to_string();
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty()) return false;
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

base::Result<void> create_registry_key(std::string_view key_path, const std::vector<RegistryText>& values) {
  auto key = platform::create_registry_key(key_path);
  if (!key) {
    return base::fail("nao foi possivel criar " + std::string(key_path) + " (" + status_code(key.error()) + ")");
  }
  for (const auto& [name, text] : values) {
    if (auto set = key->set_string(name, text); !set) {
      return base::fail("registro recusou " + name + " (codigo " + status_code(set.error()) + ")");
    }
  }
  return {};
}

base::Result<void> register_url_protocol(std::string_view scheme, const std::filesystem::path& executable,
                                         std::string_view display_name) {
  // Checked before the scheme joins the key path: a backslash in it would name a deeper key.
  if (!valid_scheme(scheme)) return base::fail("esquema de URL invalido");
  const std::string key = "Software\\Classes\\" + std::string(scheme);
  const std::string path = platform::path_to_utf8(executable);

  // "URL Protocol" stays empty because Windows looks only for its presence to treat the key as a
  // URL scheme.
  if (auto base_key = create_registry_key(key, {{"", "URL:" + std::string(display_name)}, {"URL Protocol", ""}});
      !base_key) {
    return base_key;
  }
  if (auto icon = create_registry_key(key + "\\DefaultIcon", {{"", path}}); !icon) return icon;
  // Quotes keep a path with blanks in one piece, and Windows replaces %1 with the link:
  // C:\Norva\launcher.exe gives "C:\Norva\launcher.exe" --link "%1".
  const std::string command = "\"" + path + "\" " + std::string(kLinkSwitch) + " \"%1\"";
  return create_registry_key(key + "\\shell\\open\\command", {{"", command}});
}

}  // namespace norva::shared
