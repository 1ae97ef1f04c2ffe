// Shortcuts. Win32: a shell link through COM (CoInitializeEx apartment-threaded, CoCreateInstance
// of CLSID_ShellLink for IShellLinkW, SetPath, SetWorkingDirectory, SetIconLocation, SetDescription,
// IPersistFile::Save). POSIX has no shell links: a stand-in writes a ".desktop"-style text file
// with the same four items, so the feature stays testable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norva::platform {

// Creates or replaces the shortcut at `link`. The error's text is "COM nao criou o objeto de
// atalho" when the link object cannot be made, and "gravacao do atalho falhou (HRESULT 0x........)"
// with the first failing call's result otherwise.
base::Result<void> create_shell_link(const std::filesystem::path& link, const std::filesystem::path& target,
                                     const std::filesystem::path& working_folder, std::string_view description);

#ifdef NORVA_TESTING

struct ShellLinkContent {
  std::string target;
  std::string working_folder;
  std::string description;
  std::string icon_path;
  int icon_index = 0;
};

// Loads a shortcut back (IPersistFile::Load on Win32).
base::Result<ShellLinkContent> read_shell_link(const std::filesystem::path& link);

#endif

}  // namespace norva::platform
