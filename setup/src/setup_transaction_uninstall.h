// The uninstall branch: confirmation, the user's data and saved sign-in on request, then the
// shortcut, the uninstall entry, the URL scheme and the program folder.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "setup/src/setup_result.h"
#include "setup/src/setup_transaction.h"
#include "shared/src/language.h"

namespace norva::setup {

enum class UninstallOutcome { cancelled, keep_data, remove_data };

inline constexpr int kUninstallButtonId = 1001;

// The dialog's eight texts in one language: title, instruction, content, check box, footer,
// button, notice with data kept, notice with data removed.
const std::array<std::string_view, 8>& uninstall_dialog_texts(shared::Language language);

SetupResult<UninstallOutcome> confirm_uninstall(shared::Language language);

// The 15 data folders of the launcher, the client and the sibling product, ordered, no repeats.
SetupResult<std::vector<std::filesystem::path>> collect_user_data_targets();

// Every target checked first; then the saved sign-in credentials (when asked), then each folder.
// `before_removal` is told each folder just before it is removed.
SetupResult<> remove_user_data(const std::vector<std::filesystem::path>& targets, bool remove_credentials,
                               const std::function<void(const std::filesystem::path&)>& before_removal = {});

// Whether a credential target (lower-cased) is the client's saved sign-in.
bool is_saved_session_credential(std::string_view lower_target);

// A stop between the uninstall's folder check's two moves leaves the whole program folder under
// the check's name beside it. Such a folder, holding the launcher, goes back to its place; where a
// program folder exists again, it is kept and the other left alone, with a line on the error stream.
SetupResult<> put_back_program_folder(const std::filesystem::path& program_folder);

void delete_uninstall_key(std::string_view key_path);
void unregister_url_protocol(std::string_view scheme);

}  // namespace norva::setup
