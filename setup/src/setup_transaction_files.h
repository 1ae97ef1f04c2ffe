// The primitives the install transaction works with inside the program folder: the install
// locks, a safe program folder, plain-file checks, removal of leftovers, writing the launcher
// image and moves that never overwrite. None of them follows a link or accepts a directory where
// a file belongs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "setup/src/setup_result.h"

namespace norva::setup {

enum class SafeFileState { absent, present };

// "launcher.lock" open and locked (the lock ends with the handle), after the client was found idle.

SetupResult<platform::File> acquire_install_locks(std::string_view client_profile);
// The same for the uninstall, which creates nothing: without a "launcher.lock" no launcher runs,
// and there is no lock to hold.
SetupResult<std::optional<platform::File>> acquire_uninstall_locks(std::string_view client_profile);
// Every existing folder from `folder` up to the root is a plain directory: no link, junction or
// file on the way, so nothing done through the path lands elsewhere.
SetupResult<> check_plain_folder_chain(const std::filesystem::path& folder);
SetupResult<> prepare_install_folder(const std::filesystem::path& folder, std::string_view file_name);
SetupResult<SafeFileState> check_safe_file(const std::filesystem::path& path);
SetupResult<> remove_setup_temp_file(const std::filesystem::path& path);
SetupResult<> write_launcher_payload(const std::filesystem::path& path, std::span<const std::byte> bytes);
SetupResult<> swap_launcher(const std::filesystem::path& from, const std::filesystem::path& to);
SetupResult<> activate_launcher(const std::filesystem::path& target, const std::filesystem::path& aside,
                                const std::filesystem::path& incoming, bool move_in);
std::string recovery_pending_message(const std::string& failure, const SetupResult<>& recovery);
std::string create_setup_folder(const base::Error& system_error);
bool is_reserved_transaction_name(std::string_view name);

// Removes its file when dropped, ignoring failures.
class RemovePayloadOnDrop {
 public:
  explicit RemovePayloadOnDrop(std::filesystem::path path) : path_(std::move(path)) {}
  RemovePayloadOnDrop(const RemovePayloadOnDrop&) = delete;
  RemovePayloadOnDrop& operator=(const RemovePayloadOnDrop&) = delete;
  ~RemovePayloadOnDrop() { (void)remove_setup_temp_file(path_); }

 private:
  std::filesystem::path path_;
};

inline RemovePayloadOnDrop remove_payload_on_drop(std::filesystem::path path) {
  return RemovePayloadOnDrop(std::move(path));
}

}  // namespace norva::setup
