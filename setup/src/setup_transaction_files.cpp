/*
 * Takes the install locks, prepares the program folder, and writes, moves and removes the
 * launcher's files there. Failures travel as text in SetupResult, with the system error text
 * appended in most places where the system gave one, so a caller can pass them on or join them.
 * Moving and removing ask check_safe_file first, which refuses links and folders before anything
 * changes. activate_launcher is built from swap_launcher moves that do not replace an existing
 * file, and write_launcher_payload creates only the file, so its folder has to be there already.
 */
#include "setup/src/setup_transaction_files.h"

#include <array>

#include "base/text/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "shared/src/application_folders.h"

namespace norva::setup {

namespace fs = std::filesystem;

namespace {

// A program may not bear one of these names in any ASCII case. Whole names are compared, so
// ".launcher.new.exe" is not reserved.
constexpr std::array<std::string_view, 4> kReservedNames = {".launcher.new", ".launcher.previous.exe",
                                                            ".launcher.rollback.exe", ".launcher.payload.exe"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return base::lower_ascii(a) == base::lower_ascii(b);
}

// One plain name: no separator, drive colon or control character (C0, DEL, C1), not ending in a
// blank or a dot (Windows would drop them), an ".exe" that is not one of the transaction names.
bool is_valid_program_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Unsigned on purpose: where char is signed, the UTF-8 bytes of "ç" would be negative, pass
    // for less than 0x20 and be refused as control characters.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\' || c == '/' || c == ':' || c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F in UTF-8: C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  // The length test has to come first, as size() - 4 would wrap round for a shorter name. ".exe"
  // alone is just long enough and passes.
  if (name.size() < 4 || !equal_ignoring_ascii_case(name.substr(name.size() - 4), ".exe")) return false;
  return !is_reserved_transaction_name(name);
}

bool has_dot_component(const fs::path& folder) {
  // Both separators, whatever the host reads as one.
  const std::string text = platform::path_to_utf8(folder);
  size_t start = 0;
  // For "a/.." the first part is "a", start becomes 2, and the second part ".." is found. When no
  // separator is left, end is the text's size, so start moves past it and the loop ends. Names
  // that merely contain dots, such as "a..b", do not count.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

bool is_safe_file_status(const platform::FileStatus& status) { return status.is_regular_file(); }

}  // namespace

bool is_reserved_transaction_name(std::string_view name) {
  for (auto reserved : kReservedNames)
    if (equal_ignoring_ascii_case(name, reserved)) return true;
  return false;
}

std::string create_setup_folder(const base::Error& system_error) {
  return "nao foi possivel criar a pasta do Setup: " + system_error_text(system_error);
}

namespace {

std::string busy_message() { return std::string(kProductName) + " sendo usado por outro processo"; }

// The client's own lock is only probed: never created, never kept.
SetupResult<> probe_client_lock(const shared::ApplicationFolders& client, std::string_view client_profile) {
  const fs::path instance =
      client.config / platform::path_from_utf8("instance." + std::string(client_profile) + ".lock");
  // open_existing fails on a missing file instead of making it, and a missing file counts as an
  // idle client.
  auto probe = platform::File::open(
      instance, {.access = platform::FileAccess::read_write, .creation = platform::Creation::open_existing});
  if (!probe) {
    if (is_not_found_error(probe.error())) return {};
    return setup_fail("nao foi possivel verificar o cliente: " + system_error_text(probe.error()));
  }
  // A lock won here goes with the local handle on return, so the client can start again
  // afterwards.
  if (!probe->try_lock_exclusive()) return setup_fail(busy_message());
  return {};
}

// launcher.lock locked, then the client found idle; `create` makes the file and its folder.
SetupResult<std::optional<platform::File>> take_locks(std::string_view client_profile, bool create) {
  auto launcher = shared::resolve_application_folders("Norva\\Norva Ambervoltic");
  if (!launcher) return setup_fail("diretorio do launcher indisponivel");
  auto client = shared::resolve_application_folders("Quillet\\Quillet Native Ambervoltic");
  if (!client) return setup_fail("diretorio do cliente indisponivel");

  // An uninstall passes create as false, so neither this folder nor the lock file is made for it.
  const fs::path lock_folder = launcher->local_data / "launcher";
  if (create)
    if (auto created = platform::create_directories(lock_folder); !created)
      return setup_fail(system_error_text(created.error()));
  std::optional<platform::File> held;
  auto lock =
      platform::File::open(lock_folder / "launcher.lock",
                           {.access = platform::FileAccess::read_write,
                            .creation = create ? platform::Creation::open_always : platform::Creation::open_existing});
  // Three ways on: an opened file must also yield its lock, or the launcher is busy; a missing
  // file is accepted only when create is false and leaves `held` empty; any other failure to open
  // ends the attempt.
  if (lock) {
    if (!lock->try_lock_exclusive()) return setup_fail(busy_message());
    held = std::move(*lock);
  } else if (create || !is_not_found_error(lock.error())) {
    return setup_fail(system_error_text(lock.error()));
  }
  // Probed while the launcher's lock is already held. If the client is busy, `held` is dropped on
  // return and the launcher's lock with it.
  if (auto probed = probe_client_lock(*client, client_profile); !probed) return std::unexpected(probed.error());
  return held;
}

}  // namespace

SetupResult<platform::File> acquire_install_locks(std::string_view client_profile) {
  auto locks = take_locks(client_profile, true);
  if (!locks) return std::unexpected(std::move(locks.error()));
  // Both dereferences are valid: with create true, take_locks treats a missing file as an error,
  // so a success has a file in it.
  return std::move(**locks);
}

SetupResult<std::optional<platform::File>> acquire_uninstall_locks(std::string_view client_profile) {
  return take_locks(client_profile, false);
}

SetupResult<> check_plain_folder_chain(const fs::path& folder) {
  // Walks upwards from the folder itself. Levels that do not exist yet pass, since they can still
  // be created; one that exists has to be a plain directory.
  for (fs::path at = folder;; at = at.parent_path()) {
    auto status = platform::symlink_status(at);
    if (!status) {
      if (!is_not_found_error(status.error()))
        return setup_fail("nao foi possivel verificar a pasta do Setup: " + system_error_text(status.error()));
    } else if (!status->is_plain_directory()) {
      return setup_fail("pasta do Setup contem redirecionamento ou arquivo");
    }
    // The root is checked before the loop ends here. Its parent is itself, so without this test
    // the walk would not stop.
    if (at == at.parent_path() || at.relative_path().empty()) break;
  }
  return {};
}

// The order matters. Name and path are judged before the disk is touched, and the chain is checked
// before create_directories, which would otherwise make folders through a link. The last look at
// the folder catches one that was replaced in the meantime.
SetupResult<> prepare_install_folder(const fs::path& folder, std::string_view file_name) {
  if (!folder.is_absolute() || !is_valid_program_file_name(file_name) || has_dot_component(folder))
    return setup_fail("destino do Setup invalido");
  if (auto plain = check_plain_folder_chain(folder); !plain) return plain;
  if (auto created = platform::create_directories(folder); !created)
    return setup_fail(create_setup_folder(created.error()));
  auto status = platform::symlink_status(folder);
  if (!status) return setup_fail(system_error_text(status.error()));
  if (!status->is_plain_directory()) return setup_fail("pasta do Setup redirecionada");
  return {};
}

// symlink_status describes the link and not what it points to, so a link to a regular file is
// refused as well. Absence is a normal result here, not an error.
SetupResult<SafeFileState> check_safe_file(const fs::path& path) {
  auto status = platform::symlink_status(path);
  if (!status) {
    if (is_not_found_error(status.error())) return SafeFileState::absent;
    return setup_fail("nao foi possivel verificar arquivo do Setup: " + system_error_text(status.error()));
  }
  if (!is_safe_file_status(*status)) return setup_fail("arquivo do Setup nao e um arquivo comum seguro");
  return SafeFileState::present;
}

SetupResult<> remove_setup_temp_file(const fs::path& path) {
  auto state = check_safe_file(path);
  if (!state) return std::unexpected(std::move(state.error()));
  if (*state == SafeFileState::absent) return {};
  if (auto removed = platform::remove_file(path); !removed)
    return setup_fail("nao foi possivel limpar arquivo temporario do Setup: " + system_error_text(removed.error()));
  return {};
}

// Success is reported only after the flush. If writing or flushing fails, the partly written file
// stays and the caller has to remove it.
SetupResult<> write_launcher_payload(const fs::path& path, std::span<const std::byte> bytes) {
  // Create-new: an existing file, whatever it is, is never truncated or followed.
  auto file =
      platform::File::open(path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
  if (!file) return setup_fail("nao foi possivel preparar o launcher: " + system_error_text(file.error()));
  if (auto written = file->write_all(bytes); !written)
    return setup_fail("nao foi possivel concluir a copia do launcher: " + system_error_text(written.error()));
  if (auto flushed = file->flush(); !flushed)
    return setup_fail("nao foi possivel concluir a copia do launcher: " + system_error_text(flushed.error()));
  // A program file: POSIX needs the execute bits to start it for its self-check (Windows has none).
  std::error_code ignored;
  // perm_options::add keeps the bits already set. A failure here does not fail the write.
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                  ignored);
  return {};
}

// Moves one way only: `from` must be present and `to` absent. Any other pair of plain states, such
// as both present, ends in the "estado dos arquivos mudou" error with nothing moved.
SetupResult<> swap_launcher(const fs::path& from, const fs::path& to) {
  auto source = check_safe_file(from);
  if (!source) return std::unexpected(std::move(source.error()));
  if (*source == SafeFileState::present) {
    auto target = check_safe_file(to);
    if (!target) return std::unexpected(std::move(target.error()));
    if (*target == SafeFileState::absent) {
      // No-replace even against a file that appears after the check.
      if (auto moved = platform::rename_no_replace(from, to); !moved)
        return setup_fail("nao foi possivel trocar o launcher: " + system_error_text(moved.error()));
      return {};
    }
  }
  return setup_fail("estado dos arquivos mudou durante a troca do launcher");
}

// The target has to go aside first, because swap_launcher refuses an occupied destination. An
// absent target skips that move. If the second move fails, the old target remains at `aside` and
// is not put back here, so the caller has to recover it.
SetupResult<> activate_launcher(const fs::path& target, const fs::path& aside, const fs::path& incoming, bool move_in) {
  auto state = check_safe_file(target);
  if (!state) return std::unexpected(std::move(state.error()));
  if (*state == SafeFileState::present)
    if (auto moved = swap_launcher(target, aside); !moved) return moved;
  if (move_in) return swap_launcher(incoming, target);
  return {};
}

// A successful recovery leaves the first failure as it was; a failed one is appended, so both
// reasons reach the caller.
std::string recovery_pending_message(const std::string& failure, const SetupResult<>& recovery) {
  if (recovery) return failure;
  return failure + "; recuperacao pendente, copias preservadas: " + recovery.error();
}

}  // namespace norva::setup
