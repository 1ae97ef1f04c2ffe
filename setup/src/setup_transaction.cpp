#include "setup/src/setup_transaction.h"

#include <thread>

#include "base/text/unicode_lower.h"
#include "platform/dialog.h"
#include "platform/environment.h"
#include "platform/file_names.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process_arguments.h"
#include "platform/standard_output.h"
#include "setup/src/setup_launcher_probe_seam.h"
#include "setup/src/setup_transaction_errors.h"
#include "setup/src/setup_transaction_finish.h"
#include "setup/src/setup_transaction_uninstall.h"
#include "shared/src/message_box.h"

namespace norva::setup {

namespace fs = std::filesystem;

namespace {

// "C:\x" or "\\server\share\x"; on POSIX a leading "/". A drive-relative "C:x" or a rooted "\x"
// without a drive is not absolute.
bool is_absolute_folder(const fs::path& path) { return path.is_absolute(); }

// Both resolved by the system (links, short names, "." and ".."); Windows names ignore case.
bool is_same_file_path(const fs::path& a, const fs::path& b) {
  auto resolved_a = platform::final_path(a);
  auto resolved_b = platform::final_path(b);
  if (!resolved_a || !resolved_b) return false;
  if (!platform::kFileNamesIgnoreCase) return *resolved_a == *resolved_b;
  return base::unicode_to_lower(platform::path_to_utf8(*resolved_a)) ==
         base::unicode_to_lower(platform::path_to_utf8(*resolved_b));
}

// The copy the install left as the program folder's uninstaller, started on its own (a
// double-click on it): it does what its name says, not a new install.
bool is_installed_uninstaller(const InstallLayout& layout, const SetupServices& services) {
  auto running = running_setup_path(services);
  return running && is_same_file_path(*running, uninstaller_path_in(layout.install_folder));
}

}  // namespace

base::Result<fs::path> running_setup_path(const SetupServices& services) {
  return services.executable_path ? services.executable_path() : platform::current_executable_path();
}

SetupEnvironment process_setup_environment() {
  SetupServices services;
#ifndef NORVA_TESTING
  // Test builds skip the pauses between progress steps: they are for the eye only.
  services.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
#endif
  return {platform::process_arguments(), [](std::string_view name) { return platform::get_environment_variable(name); },
          [] { return platform::known_folder(platform::KnownFolder::desktop); }, std::move(services)};
}

SetupResult<SetupArguments> parse_setup_arguments(const std::vector<std::string>& arguments) {
  SetupArguments parsed;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--sandbox") {
      if (i + 1 >= arguments.size()) return setup_fail("--sandbox exige um diretorio");
      parsed.sandbox = platform::path_from_utf8(arguments[++i]);
    } else if (argument == "--uninstall") {
      parsed.uninstall = true;
    } else if (argument == "--remove-user-data") {
      parsed.remove_user_data_requested = true;
    } else {
      return setup_fail("argumento desconhecido: " + argument);
    }
  }
  if (parsed.remove_user_data_requested && !(parsed.uninstall && parsed.sandbox))
    return setup_fail("--remove-user-data e exclusivo do teste sandbox do desinstalador");
  return parsed;
}

std::string uninstall_key_path(bool sandbox) {
  std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  for (char c : std::string_view(kProductName))
    if (c != ' ') key += c;
  if (sandbox) key += "SandboxTest";
#ifdef NORVA_TESTING
  if (sandbox) key += testing_seam::sandbox_key_suffix();
#endif
  return key;
}

SetupResult<InstallLayout> build_install_layout(const SetupArguments& arguments, const SetupEnvironment& environment) {
  InstallLayout layout;
  if (arguments.sandbox) {
    if (!is_absolute_folder(*arguments.sandbox)) return setup_fail("--sandbox exige um caminho absoluto");
    layout.install_folder = *arguments.sandbox / "programs" / kProductName;
    layout.desktop_folder = *arguments.sandbox / "desktop";
    layout.uninstall_key = uninstall_key_path(true);
    layout.sandbox = true;
    return layout;
  }
  // Relative or empty would put the program folder, and the uninstall's removal, under
  // whatever the working folder happens to be.
  auto local = environment.variable("LOCALAPPDATA");
  if (!local || local->empty() || !is_absolute_folder(platform::path_from_utf8(*local)))
    return setup_fail("LOCALAPPDATA indisponivel");
  auto desktop = environment.desktop_folder();
  if (!desktop || desktop->empty()) return setup_fail("area de trabalho indisponivel");
  layout.install_folder = platform::path_from_utf8(*local) / "Programs" / kProductName;
  layout.desktop_folder = std::move(*desktop);
  layout.uninstall_key = uninstall_key_path(false);
  return layout;
}

SetupResult<> run_setup(const SetupEnvironment& environment, std::span<const std::byte> launcher_image) {
  auto arguments = parse_setup_arguments(environment.arguments);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  auto layout = build_install_layout(*arguments, environment);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // Before anything else, in every mode: an uninstall stopped during its folder check may have
  // left the program folder aside.
  if (auto put_back = put_back_program_folder(layout->install_folder); !put_back) return put_back;
  if (environment.arguments.empty() && is_installed_uninstaller(*layout, environment.services))
    arguments->uninstall = true;
  if (arguments->uninstall) return run_uninstall(*layout, *arguments, environment.services);
  return install_transaction(*layout, launcher_image, environment.services);
}

int setup_main(const SetupEnvironment& environment, std::span<const std::byte> launcher_image) {
  auto result = run_setup(environment, launcher_image);
  if (result) return 0;
  (void)platform::write_standard_error(std::string(kProductName) + " Setup: " + result.error() + "\n");
  shared::show_error_box_without_console(kProductName, describe_setup_error(result.error()));
  return 1;
}

}  // namespace norva::setup
