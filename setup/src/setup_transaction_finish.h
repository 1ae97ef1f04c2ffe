// Everything around a verified launcher: the uninstaller copy, the desktop shortcut, the
// uninstall entry, the URL scheme, and the start of the launcher with "--repair".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/registry.h"
#include "setup/src/setup_launcher_probe.h"
#include "setup/src/setup_registration_backup.h"
#include "setup/src/setup_result.h"
#include "setup/src/setup_transaction.h"
#include "shared/src/progress_window.h"

namespace norva::setup {

inline constexpr std::string_view kUrlScheme = "tovrel";

// What the install holds while it runs: launcher.lock and the progress window (both absent in
// sandbox mode), and what the registration found before each write it tried (unset: not tried),
// so a failed fresh install can put back what was there.
struct InstallContext {
  const InstallLayout& layout;
  const SetupServices& services;
  std::optional<platform::File> lock;
  std::optional<shared::ProgressWindow> window;
  std::optional<FileBackup> shortcut_before = {};
  std::optional<RegistryBackup> uninstall_key_before = {};
  std::optional<FileBackup> protocol_file_before = {};   // sandbox mode
  std::optional<RegistryBackup> url_scheme_before = {};  // normal mode
};

std::filesystem::path launcher_path_in(const std::filesystem::path& folder);
std::filesystem::path uninstaller_path_in(const std::filesystem::path& folder);
std::filesystem::path shortcut_path_in(const std::filesystem::path& desktop);
std::filesystem::path protocol_file_in(const std::filesystem::path& folder);

// Shows a progress step and pauses, with a window only.
void show_install_step(InstallContext& context, std::string_view status, uint8_t percent,
                       std::chrono::milliseconds pause);

// Uninstaller, shortcut, uninstall entry and URL scheme for the verified launcher at `launcher`.
SetupResult<> finish_install(InstallContext& context, const std::filesystem::path& launcher,
                             const LauncherProof& proof);
// With a window only: the last step, the window closed, launcher.lock released, the launcher
// started with "--repair" and not waited for.
SetupResult<> start_installed_launcher(InstallContext& context, const std::filesystem::path& launcher);
// Puts the shortcut, the uninstall entry and the URL scheme back as they were before this run
// wrote them: what it created goes, what it replaced returns; failures ignored.
void undo_install_registration(InstallContext& context);

SetupResult<> store_uninstaller(const std::filesystem::path& folder, std::string_view name,
                                const std::filesystem::path& source);
SetupResult<> create_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                              const std::filesystem::path& working_folder, std::string_view description);
SetupResult<> set_registry_string(platform::RegistryKey& key, std::string_view name,
                                  const platform::RegistryValue& value);
SetupResult<> write_uninstall_key(std::string_view key_path,
                                  const std::vector<std::pair<std::string, std::string>>& texts,
                                  const std::vector<std::pair<std::string, uint32_t>>& numbers);

}  // namespace norva::setup
