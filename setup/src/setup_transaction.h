// The setup's entry: the command line, the folders and key it works on, and the flow it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setup/src/setup_result.h"

namespace norva::setup {

struct SetupArguments {
  bool uninstall = false;
  bool remove_user_data_requested = false;
  std::optional<std::filesystem::path> sandbox;
};

struct InstallLayout {
  std::filesystem::path install_folder;
  std::filesystem::path desktop_folder;
  std::string uninstall_key;
  bool sandbox = false;
};

// What the flows ask of the process beyond the layout: the progress pauses (none when empty) and
// the path of the running setup (the process's own when empty).
struct SetupServices {
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<base::Result<std::filesystem::path>()> executable_path;
};

// What the entry reads of the process; the real one reads the process itself.
struct SetupEnvironment {
  std::vector<std::string> arguments;  // after the program name
  std::function<std::optional<std::string>(std::string_view)> variable;
  std::function<base::Result<std::filesystem::path>()> desktop_folder;
  SetupServices services = {};
};

SetupEnvironment process_setup_environment();

// The path of the running setup: the services' when given, else the process's own executable.
base::Result<std::filesystem::path> running_setup_path(const SetupServices& services);

SetupResult<SetupArguments> parse_setup_arguments(const std::vector<std::string>& arguments);
SetupResult<InstallLayout> build_install_layout(const SetupArguments& arguments, const SetupEnvironment& environment);
std::string uninstall_key_path(bool sandbox);

// `launcher_image` is the norva_launcher program the setup carries.
SetupResult<> run_setup(const SetupEnvironment& environment, std::span<const std::byte> launcher_image);
// The exit status: 0 success, 1 failure (told on the error stream, and in a box without one).
int setup_main(const SetupEnvironment& environment, std::span<const std::byte> launcher_image);

SetupResult<> install_transaction(const InstallLayout& layout, std::span<const std::byte> launcher_image,
                                  const SetupServices& services = {});
SetupResult<> run_uninstall(const InstallLayout& layout, const SetupArguments& arguments,
                            const SetupServices& services = {});

}  // namespace norva::setup
