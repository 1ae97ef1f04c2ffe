/*
 * Registers an install around a launcher that already stands at its final path, and can put those
 * registrations back. finish_install copies the running setup in as the uninstaller, then writes
 * the shortcut, the uninstall entry and the URL scheme, stopping at the first failure without
 * undoing anything itself. Each of the last three saves the old state in InstallContext before it
 * writes, and undo_install_registration restores just the backups that are set. Sandbox mode swaps
 * the shortcut and the scheme for plain text files. start_installed_launcher must come last, since
 * it gives up the window and the lock.
 */
#include "setup/src/setup_transaction_finish.h"

#include <array>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/shell_link.h"
#include "setup/src/setup_transaction_files.h"
#include "shared/src/url_scheme.h"

namespace norva::setup {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kUninstallerName = "Tovrel Uninstall.exe";
constexpr size_t kCopyPieceBytes = 8192;

std::string text_of(const fs::path& path) { return platform::path_to_utf8(path); }

// A file written whole, created or replaced (the sandbox's shortcut and protocol files).
base::Result<void> write_text_file(const fs::path& path, std::string_view text) {
  auto file = platform::File::open(
      path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_always});
  if (!file) return std::unexpected(std::move(file.error()));
  return file->write_all(text);
}

// Only a not-found error counts as absent; another error fails the call, so an unreadable name is
// not mistaken for a free one. A link or a folder is refused because it is not a regular file.
// `present` is set only on success.
SetupResult<> uninstaller_file_state(const fs::path& path, bool& present) {
  auto status = platform::symlink_status(path);
  if (!status) {
    if (is_not_found_error(status.error())) {
      present = false;
      return {};
    }
    return setup_fail("nao foi possivel verificar o desinstalador: " + system_error_text(status.error()));
  }
  if (!status->is_regular_file()) return setup_fail("desinstalador nao e um arquivo comum seguro");
  present = true;
  return {};
}

std::string keep_uninstaller_error(const base::Error& error) {
  return "nao foi possivel guardar o desinstalador: " + system_error_text(error);
}

// Copies `source` into the new file `staging` (left open in `out`) and flushes it.
SetupResult<> copy_into_new_file(const fs::path& source, const fs::path& staging, std::optional<platform::File>& out) {
  auto from = platform::File::open(source, {.access = platform::FileAccess::read, .follow_links = true});
  if (!from) return setup_fail(keep_uninstaller_error(from.error()));
  // create_new fails when the name is taken, which is why store_uninstaller removes a leftover
  // staging file before it calls this.
  auto to = platform::File::open(staging,
                                 {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
  if (!to) return setup_fail(keep_uninstaller_error(to.error()));
  std::array<std::byte, kCopyPieceBytes> piece{};
  // Ends on a read of zero bytes. Just the first *got bytes are written, so what an earlier,
  // longer read left in the buffer stays out. With full reads a 20000-byte source goes through as
  // 8192, 8192 and 3616 bytes.
  for (;;) {
    auto got = from->read(piece);
    if (!got) return setup_fail(keep_uninstaller_error(got.error()));
    if (*got == 0) break;
    if (auto written = to->write_all(std::span(piece).first(*got)); !written)
      return setup_fail(keep_uninstaller_error(written.error()));
  }
  // Flushed before any rename, so a late write error shows up while the old uninstaller still has
  // its name.
  if (auto flushed = to->flush(); !flushed) return setup_fail(keep_uninstaller_error(flushed.error()));
  // A program: POSIX needs the execute bits to start it (Windows has none).
  std::error_code ignored;
  // Adds to the mode the file already has. The error_code overload keeps a failure from throwing,
  // and the copy counts as done even then.
  fs::permissions(staging, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ignored);
  // Set only on success; after a failure the caller's optional stays as it was and the new file is
  // closed here.
  out = std::move(*to);
  return {};
}

// What register_url_protocol writes: the scheme's key with its two values, the icon, and the
// command under "shell\open".
std::vector<RegistryKeyValues> url_scheme_values() {
  // Has to list what the registration writes: a value missing here is not named to
  // back_up_registry, so the undo would not know of it. The two "shell" keys have no values of
  // their own but are listed so the chain down to the command is complete.
  const std::string key = "Software\\Classes\\" + std::string(kUrlScheme);
  return {{key, {"", "URL Protocol"}},
          {key + "\\DefaultIcon", {""}},
          {key + "\\shell", {}},
          {key + "\\shell\\open", {}},
          {key + "\\shell\\open\\command", {""}}};
}

// Major 0, minor 1 and patch 2 give "0.1.2". A build that does not parse gives an empty text
// instead of an error, so the uninstall entry is still written.
std::string version_text(const LauncherProof& proof) {
  auto version = parse_launcher_build(proof.build);
  if (!version) return "";
  return std::to_string(version->major) + "." + std::to_string(version->minor) + "." + std::to_string(version->patch);
}

SetupResult<> register_uninstall_entry(InstallContext& context, const fs::path& launcher, const LauncherProof& proof) {
  const InstallLayout& layout = context.layout;
  const fs::path uninstaller = uninstaller_path_in(layout.install_folder);
  // The uninstaller's file name has a space in it, so its path is quoted in UninstallString;
  // unquoted, the command line could be split there. DisplayIcon holds a bare path and takes no
  // quotes.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"DisplayName", kProductName},      {"DisplayVersion", version_text(proof)},
      {"Publisher", kProductName},        {"InstallLocation", text_of(layout.install_folder)},
      {"DisplayIcon", text_of(launcher)}, {"UninstallString", "\"" + text_of(uninstaller) + "\" --uninstall"}};
  const std::vector<std::pair<std::string, uint32_t>> numbers = {{"NoModify", 1}, {"NoRepair", 1}};
  // The names to back up come from the same two tables that are written, here six texts and two
  // numbers, so a value added to a table is backed up without further change.
  std::vector<std::string> names;
  for (const auto& text : texts) names.push_back(text.first);
  for (const auto& number : numbers) names.push_back(number.first);
  // Stored before the write, because write_uninstall_key can stop halfway and the values already
  // set must still be restorable.
  context.uninstall_key_before = back_up_registry({{layout.uninstall_key, names}});
  return write_uninstall_key(layout.uninstall_key, texts, numbers);
}

// Each mode fills its own backup field and leaves the other unset, so the undo touches the
// registry or the protocol file, never both.
SetupResult<> register_url_scheme(InstallContext& context, const fs::path& launcher) {
  const InstallLayout& layout = context.layout;
  if (!layout.sandbox) {
    context.url_scheme_before = back_up_registry(url_scheme_values());
    if (auto registered = shared::register_url_protocol(kUrlScheme, launcher, kProductName); !registered)
      return setup_fail("nao foi possivel registrar links do " + std::string(kProductName) + ": " +
                        registered.error().to_string());
    return {};
  }
  const fs::path protocol_file = protocol_file_in(layout.install_folder);
  context.protocol_file_before = back_up_file(protocol_file);
  if (auto written = write_text_file(protocol_file, std::string(kUrlScheme) + ":// -> " + text_of(launcher)); !written)
    return setup_fail("registro sandbox do protocolo falhou: " + system_error_text(written.error()));
  return {};
}

}  // namespace

fs::path launcher_path_in(const fs::path& folder) { return folder / (std::string(kProductName) + " Launcher.exe"); }
fs::path uninstaller_path_in(const fs::path& folder) {
  return folder / platform::path_from_utf8(std::string(kUninstallerName));
}
// Used for the write, the undo and the closing message alike, so all three mean the same file.
// protocol_file_in likewise serves both the write and the undo.
fs::path shortcut_path_in(const fs::path& desktop) { return desktop / (std::string(kProductName) + ".lnk"); }
fs::path protocol_file_in(const fs::path& folder) { return folder / ("protocol-" + std::string(kUrlScheme) + ".txt"); }

void show_install_step(InstallContext& context, std::string_view status, uint8_t percent,
                       std::chrono::milliseconds pause) {
  if (!context.window) return;
  shared::set_progress_window_status(*context.window, status, percent);
  // The pause is optional: without one the step is shown and the install goes straight on.
  if (context.services.pause) context.services.pause(pause);
}

// Replaces the uninstaller by renames: the new copy is completed at the staging name, the old file
// steps aside to the previous name, and the staged one takes the target name. The old file is
// deleted only after that, so a failed copy leaves the target untouched.
SetupResult<> store_uninstaller(const fs::path& folder, std::string_view name, const fs::path& source) {
  if (auto prepared = prepare_install_folder(folder, name); !prepared) return prepared;
  const fs::path target = folder / platform::path_from_utf8(std::string(name));
  const fs::path staging = folder / ".uninstaller.new";
  const fs::path previous = folder / ".uninstaller.previous.exe";
  bool target_present = false, staging_present = false, previous_present = false;
  // All three names are checked before any of these files is removed or moved, so a folder at one
  // of them fails the call with the old uninstaller still in place.
  if (auto checked = uninstaller_file_state(target, target_present); !checked) return checked;
  if (auto checked = uninstaller_file_state(staging, staging_present); !checked) return checked;
  if (auto checked = uninstaller_file_state(previous, previous_present); !checked) return checked;

  if (staging_present)
    if (auto removed = platform::remove_file(staging); !removed)
      return setup_fail(keep_uninstaller_error(removed.error()));
  std::optional<platform::File> staged;  // open until the end
  if (auto copied = copy_into_new_file(source, staging, staged); !copied) return copied;
  if (target_present) {
    // rename_no_replace needs a free name, so an older previous copy goes first. With no target it
    // is kept for now, as it may be the one uninstaller left from a broken run.
    if (previous_present)
      if (auto removed = platform::remove_file(previous); !removed)
        return setup_fail(keep_uninstaller_error(removed.error()));
    if (auto moved = platform::rename_no_replace(target, previous); !moved)
      return setup_fail(keep_uninstaller_error(moved.error()));
  }
  if (auto moved = platform::rename_no_replace(staging, target); !moved) {
    // The previous copy goes back only when the target name is confirmed free and the copy
    // confirmed present. Whether or not that works, the error returned is that of the failed
    // rename. The staging file stays and is cleared by the next call.
    bool now_target = true, now_previous = false;
    if (uninstaller_file_state(target, now_target) && uninstaller_file_state(previous, now_previous) && !now_target &&
        now_previous)
      (void)platform::rename_no_replace(previous, target);
    return setup_fail(keep_uninstaller_error(moved.error()));
  }
  (void)platform::remove_file(previous);
  return {};
}

SetupResult<> create_shortcut(const fs::path& shortcut, const fs::path& target, const fs::path& working_folder,
                              std::string_view description) {
  if (auto created = platform::create_shell_link(shortcut, target, working_folder, description); !created)
    return setup_fail(created.error().to_string());
  return {};
}

// Takes either kind of value in spite of its name: a string is written as text, anything else must
// be a uint32_t and is written as a dword, since std::get throws on another alternative.
SetupResult<> set_registry_string(platform::RegistryKey& key, std::string_view name,
                                  const platform::RegistryValue& value) {
  auto set = std::holds_alternative<std::string>(value) ? key.set_string(name, std::get<std::string>(value))
                                                        : key.set_dword(name, std::get<uint32_t>(value));
  if (!set) return setup_fail("registro recusou " + std::string(name) + " (codigo " + status_code(set.error()) + ")");
  return {};
}

// Stops at the first refused value and leaves the earlier ones written; putting them back is up to
// the caller's backup.
SetupResult<> write_uninstall_key(std::string_view key_path,
                                  const std::vector<std::pair<std::string, std::string>>& texts,
                                  const std::vector<std::pair<std::string, uint32_t>>& numbers) {
  auto key = platform::create_registry_key(key_path);
  if (!key) return setup_fail("nao foi possivel criar a chave de desinstalacao (" + status_code(key.error()) + ")");
  for (const auto& [name, text] : texts)
    if (auto set = set_registry_string(*key, name, text); !set) return set;
  for (const auto& [name, number] : numbers)
    if (auto set = set_registry_string(*key, name, number); !set) return set;
  return {};
}

SetupResult<> finish_install(InstallContext& context, const fs::path& launcher, const LauncherProof& proof) {
  const InstallLayout& layout = context.layout;
  // The uninstaller is the setup program itself, copied under another name and registered with
  // "--uninstall". It is stored first, so the uninstall entry never names a file that has yet to
  // be written.
  auto setup_path = running_setup_path(context.services);
  if (!setup_path) return setup_fail("caminho do setup: " + system_error_text(setup_path.error()));
  if (auto stored = store_uninstaller(layout.install_folder, kUninstallerName, *setup_path); !stored) return stored;

  show_install_step(context, "Criando o atalho...", 55, 450ms);
  if (auto made = platform::create_directories(layout.desktop_folder); !made)
    return setup_fail("nao foi possivel preparar a area de trabalho: " + system_error_text(made.error()));
  const fs::path shortcut = shortcut_path_in(layout.desktop_folder);
  // Taken after the folder is ready and before either kind of shortcut is written. If the folder
  // could not be made, the field stays unset and the undo leaves the shortcut alone.
  context.shortcut_before = back_up_file(shortcut);
  if (!layout.sandbox) {
    if (auto created = create_shortcut(shortcut, launcher, layout.install_folder, kProductName); !created)
      return setup_fail("nao foi possivel criar o atalho: " + created.error());
  } else if (auto written = write_text_file(shortcut, text_of(launcher)); !written) {
    return setup_fail("atalho sandbox falhou: " + system_error_text(written.error()));
  }

  show_install_step(context, "Registrando links e desinstalacao...", 80, 450ms);
  // An error here returns before the scheme is touched, so its backup stays unset.
  if (auto entry = register_uninstall_entry(context, launcher, proof); !entry) return entry;
  return register_url_scheme(context, launcher);
}

SetupResult<> start_installed_launcher(InstallContext& context, const fs::path& launcher) {
  if (!context.window) return {};
  show_install_step(context, "Abrindo o jogo...", 100, 1300ms);
  shared::close_progress_window(std::move(*context.window));
  // Moving out of the window leaves the optional engaged, so it must be reset or later checks
  // would still see a window.
  context.window.reset();
  context.lock.reset();  // the launcher takes launcher.lock itself
  // Started as the shell starts it, without standard handles: a failed run then finds no console
  // and shows its message box instead of writing to nowhere.
  auto started = platform::start_process({.program = launcher,
                                          .arguments = {"--repair"},
                                          .working_directory = context.layout.install_folder,
                                          .stdin_mode = platform::StdioMode::none,
                                          .stdout_mode = platform::StdioMode::none,
                                          .stderr_mode = platform::StdioMode::none});
  // Reported after the window and the lock are gone; the installed files and registrations stay as
  // they are.
  if (!started) return setup_fail(repair_start_error(started.error()));
  return {};  // the handles go with `started`; the launcher runs on its own
}

// A set backup means its write was at least about to be tried, so this works after a failure at
// any step. If the uninstall entry failed, for example, the shortcut and the entry are restored
// and the scheme is skipped.
void undo_install_registration(InstallContext& context) {
  const InstallLayout& layout = context.layout;
  if (context.shortcut_before) restore_file(shortcut_path_in(layout.desktop_folder), *context.shortcut_before);
  if (context.uninstall_key_before) restore_registry(*context.uninstall_key_before);
  if (context.protocol_file_before)
    restore_file(protocol_file_in(layout.install_folder), *context.protocol_file_before);
  if (context.url_scheme_before) restore_registry(*context.url_scheme_before);
}

}  // namespace norva::setup
