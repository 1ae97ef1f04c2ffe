#include "setup/src/setup_transaction_uninstall.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/crypto/token.h"
#include "base/text/text.h"
#include "norva/build_config.h"
#include "platform/clock.h"
#include "platform/credentials.h"
#include "platform/dialog.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/standard_output.h"
#include "platform/task_dialog.h"
#include "setup/src/setup_transaction_files.h"
#include "setup/src/setup_transaction_finish.h"
#include "shared/src/application_folders.h"

namespace norva::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionPrefix = "identity-session-v1.";
constexpr std::string_view kClientProfile = "norva-ambervoltic-beta";
constexpr size_t kMaxAccountLength = 32;
constexpr auto kMoveBackTime = std::chrono::seconds(2);
constexpr auto kMoveBackPause = std::chrono::milliseconds(100);

constexpr std::array<std::array<std::string_view, 8>, 3> kDialogTexts = {{
    {"Desinstalar Tovrel", "Deseja desinstalar o Tovrel?",
     "O aplicativo e seus atalhos serão removidos. Seus dados podem ser mantidos para uma futura reinstalação.",
     "Remover também configurações e dados locais",
     "Isso encerra a sessão salva e remove preferências, calibração gráfica, caches e versões baixadas. Replays e "
     "mapas exportados para Downloads não serão removidos.",
     "Desinstalar", "O Tovrel foi removido. Suas configurações e seus dados locais foram preservados.",
     "O Tovrel, suas configurações e seus dados locais foram removidos."},
    {"Uninstall Tovrel", "Do you want to uninstall Tovrel?",
     "The application and its shortcuts will be removed. Your data can be kept for a future installation.",
     "Also remove settings and local data",
     "This signs out the saved session and removes preferences, graphics calibration, caches, and downloaded "
     "versions. Replays and maps exported to Downloads will not be removed.",
     "Uninstall", "Tovrel was removed. Your settings and local data were preserved.",
     "Tovrel, its settings, and its local data were removed."},
    {"Desinstalar Tovrel", "¿Quieres desinstalar Tovrel?",
     "La aplicación y sus accesos directos se eliminarán. Tus datos pueden conservarse para una instalación futura.",
     "Eliminar también la configuración y los datos locales",
     "Esto cierra la sesión guardada y elimina las preferencias, la calibración gráfica, la caché y las versiones "
     "descargadas. Las repeticiones y los mapas exportados a Descargas no se eliminarán.",
     "Desinstalar", "Tovrel se eliminó. Tu configuración y tus datos locales se conservaron.",
     "Tovrel, su configuración y sus datos locales se eliminaron."},
}};

std::string session_suffix() { return std::string(config::kSiblingDomain) + ".ambervoltic"; }

// "Ferrosk.example Ambervoltic": the domain with an upper-case first letter.
std::string sibling_application() {
  std::string name = config::kSiblingDomain;
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + " Ambervoltic";
}

bool is_not_found_code(const base::Error& error) {
  return error.os_error() && error.os_error()->code == platform::kCredentialNotFoundCode;
}

// Absolute, no "." or "..", at least three names after the root, so a drive root or a folder
// right under it is never removed.
bool is_safe_data_target(const fs::path& target) {
  if (!target.is_absolute()) return false;
  size_t names = 0;
  for (const auto& part : target.relative_path()) {
    const std::string text = platform::path_to_utf8(part);
    if (text == "." || text == "..") return false;
    if (!text.empty()) ++names;
  }
  const std::string text = platform::path_to_utf8(target);
  for (std::string_view dots : {"/../", "\\..\\", "/./", "\\.\\"})
    if (text.find(dots) != std::string::npos) return false;
  return names >= 3 && target.has_parent_path() && target.parent_path().has_parent_path();
}

bool same_component(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  return base::lower_ascii(platform::path_to_utf8(a)) == base::lower_ascii(platform::path_to_utf8(b));
#else
  return a == b;
#endif
}

// Whether `inner` lies inside (or is) `outer`, component by component.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty()) continue;
    if (in == inner.end() || !same_component(*in, *out)) return false;
  }
  return true;
}

std::string remove_program_folder_error(const base::Error& error) {
  return "nao foi possivel remover a pasta do programa: " + system_error_text(error);
}

SetupResult<> remove_saved_sessions() {
  auto found = platform::enumerate_credentials(std::string(kSessionPrefix) + "*");
  if (!found) {
    if (is_not_found_code(found.error())) return {};
    return setup_fail("cofre de credenciais indisponivel (" + status_code(found.error()) + ")");
  }
  std::vector<std::string> sessions;
  for (const auto& credential : *found)
    if (credential.type == platform::kCredentialTypeGeneric &&
        is_saved_session_credential(base::lower_ascii(credential.target)))
      sessions.push_back(credential.target);
  for (const auto& target : sessions) {
    auto deleted = platform::delete_credential(target, platform::kCredentialTypeGeneric);
    if (!deleted && !is_not_found_code(deleted.error()))
      return setup_fail("nao foi possivel remover a sessao salva (" + status_code(deleted.error()) + ")");
  }
  return {};
}

// Windows keeps a process's working folder open: an uninstaller started from inside the program
// folder (a double-click there) steps out to its parent, or the folder could not go. Failures
// ignored: the removal then tells what is wrong.
void leave_program_folder(const fs::path& program_folder) {
  auto working = platform::current_directory();
  if (!working || !program_folder.has_parent_path() || !is_within(*working, program_folder)) return;
  (void)platform::set_current_directory(program_folder.parent_path());
}

void report(const std::string& line) {
  (void)platform::write_standard_error(std::string(kProductName) + " Setup: " + line + "\n");
}

// A move that puts back what the setup itself moved, tried again for a short while: a scanner or
// the shell may hold the entry for a moment.
base::Result<void> move_back(const fs::path& from, const fs::path& to) {
  const auto deadline = platform::monotonic_now() + kMoveBackTime;
  for (;;) {
    auto moved = platform::rename_no_replace(from, to);
    if (moved || platform::monotonic_now() >= deadline) return moved;
    std::this_thread::sleep_for(kMoveBackPause);
  }
}

// The folder check's names: ".Tovrel-check_" and a random token in base64url.
std::string new_check_folder_name() { return "." + std::string(kProductName) + "-" + base::new_random_token("check"); }

bool is_check_folder_name(std::string_view name) {
  const std::string prefix = "." + std::string(kProductName) + "-check_";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The running uninstaller while it is out of the program folder: Windows counts a running
// program's file as open, which keeps its folder from moving or going. Dropped while still out,
// which is every stop before the folder is gone, it goes back in, or says where it stays.
class RunningUninstaller {
 public:
  RunningUninstaller(const fs::path& program_folder, const SetupServices& services)
      : folder_(program_folder), services_(services) {}
  RunningUninstaller(const RunningUninstaller&) = delete;
  RunningUninstaller& operator=(const RunningUninstaller&) = delete;
  ~RunningUninstaller() {
    if (auto back = move_in(); !back)
      report("desinstalador deixado em " + platform::path_to_utf8(out_->aside) + ": " +
             system_error_text(back.error()));
  }

  // Out to the parent's ".Tovrel-uninstall-old.exe" when it runs from inside the folder; failures
  // ignored: the folder check or the removal then tells what is wrong.
  void step_out() {
    if (out_) return;
    auto running = running_setup_path(services_);
    if (!running || !folder_.has_parent_path() || !is_within(*running, folder_)) return;
    const fs::path aside = folder_.parent_path() / ("." + std::string(kProductName) + "-uninstall-old.exe");
    (void)platform::remove_file(aside);
    if (platform::rename_no_replace(*running, aside)) out_ = Out{running->filename(), aside};
  }

  // Back into the program folder. One that cannot go back yet stays out, and the drop tries
  // again or says where it stays.
  void step_in() { (void)move_in(); }

  // The folder check left the folder here: the uninstaller goes back into it there, so the
  // folder the next run puts back is whole.
  void follow_folder(const fs::path& folder) { folder_ = folder; }

  // The folder is gone: the uninstaller stays beside it.
  void keep_out() { out_.reset(); }

 private:
  // Back into the folder, wherever the folder check left it.
  base::Result<void> move_in() {
    if (!out_) return {};
    if (auto back = move_back(out_->aside, folder_ / out_->name); !back) return back;
    out_.reset();
    return {};
  }

  struct Out {
    fs::path name;
    fs::path aside;
  };
  fs::path folder_;
  const SetupServices& services_;
  std::optional<Out> out_;
};

// Whether the program folder can go, asked before anything is removed: another program working in
// it, or (on Windows) holding a file in it open, keeps it from being moved, as from being removed.
// The folder moves aside under a new name in the same parent and back. When even the move back
// fails, the uninstall stops with the folder aside, and the next run of the setup puts it back. A
// folder that is already gone is left to the removal.
SetupResult<> check_program_folder_removable(const fs::path& program_folder, RunningUninstaller& uninstaller) {
  if (!program_folder.has_parent_path()) return {};
  const fs::path probe = program_folder.parent_path() / platform::path_from_utf8(new_check_folder_name());
  if (auto moved = platform::rename_no_replace(program_folder, probe); !moved) {
    if (is_not_found_error(moved.error())) return {};
    return setup_fail(remove_program_folder_error(moved.error()));
  }
  if (auto back = move_back(probe, program_folder); !back) {
    uninstaller.follow_folder(probe);
    report("pasta do programa deixada em " + platform::path_to_utf8(probe) + " ate a proxima execucao do Setup");
    return setup_fail(remove_program_folder_error(back.error()));
  }
  return {};
}

}  // namespace

const std::array<std::string_view, 8>& uninstall_dialog_texts(shared::Language language) {
  return kDialogTexts[static_cast<size_t>(language)];
}

SetupResult<UninstallOutcome> confirm_uninstall(shared::Language language) {
  const auto& texts = uninstall_dialog_texts(language);
  const auto answer = platform::show_task_dialog({std::string(texts[0]), std::string(texts[1]), std::string(texts[2]),
                                                  std::string(texts[3]), std::string(texts[4]), std::string(texts[5]),
                                                  kUninstallButtonId});
  if (answer.hresult < 0) {
    char message[96];
    std::snprintf(message, sizeof(message), "nao foi possivel abrir a confirmacao de desinstalacao (0x%08x)",
                  static_cast<unsigned>(answer.hresult));
    return setup_fail(message);
  }
  // Cancel, Esc, a closed window, or Wine's headless answer without a button: nothing happens.
  if (answer.button != kUninstallButtonId) return UninstallOutcome::cancelled;
  return answer.verification_checked ? UninstallOutcome::remove_data : UninstallOutcome::keep_data;
}

bool is_saved_session_credential(std::string_view target) {
  if (!target.starts_with(kSessionPrefix)) return false;
  std::string_view rest = target.substr(kSessionPrefix.size());
  const std::string suffix = session_suffix();
  if (rest == suffix) return true;
  if (rest.size() <= suffix.size() + 1 || !rest.ends_with(suffix)) return false;
  rest.remove_suffix(suffix.size());
  if (rest.back() != '.') return false;
  rest.remove_suffix(1);
  if (rest.empty() || rest.size() > kMaxAccountLength) return false;
  for (char c : rest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')) return false;
  return true;
}

SetupResult<std::vector<fs::path>> collect_user_data_targets() {
  struct Application {
    std::string project;
    std::string_view unavailable;
  };
  const std::array<Application, 3> applications = {{
      {"Norva\\Norva Ambervoltic", "pasta local do {} indisponivel"},
      {"Quillet\\Quillet Native Ambervoltic", "pasta de configuracao do {} indisponivel"},
      {"Ferrosk\\" + sibling_application(), "pasta de cache oficial do {} indisponivel"},
  }};
  std::set<fs::path> targets;
  for (const auto& application : applications) {
    auto folders = shared::resolve_application_folders(application.project);
    if (!folders) {
      std::string message(application.unavailable);
      message.replace(message.find("{}"), 2, kProductName);
      return setup_fail(std::move(message));
    }
    for (const fs::path& folder :
         {folders->cache, folders->config, folders->local_config, folders->data, folders->local_data})
      targets.insert(folder);
  }
  return std::vector<fs::path>(targets.begin(), targets.end());
}

SetupResult<> remove_user_data(const std::vector<fs::path>& targets, bool remove_credentials,
                               const std::function<void(const fs::path&)>& before_removal) {
  for (const fs::path& target : targets)
    if (!is_safe_data_target(target))
      return setup_fail("alvo de dados locais recusado por seguranca: " + platform::path_to_utf8(target));
  if (remove_credentials)
    if (auto removed = remove_saved_sessions(); !removed) return removed;
  for (const fs::path& target : targets) {
    if (before_removal) before_removal(target);
    // A link or junction as the target goes as itself; nothing behind it is touched.
    if (auto removed = platform::remove_tree(target); !removed && !is_not_found_error(removed.error()))
      return setup_fail("nao foi possivel remover os dados locais em " + platform::path_to_utf8(target) + ": " +
                        system_error_text(removed.error()));
  }
  return {};
}

void delete_uninstall_key(std::string_view key_path) { (void)platform::delete_registry_tree(key_path); }

void unregister_url_protocol(std::string_view scheme) {
  (void)platform::delete_registry_tree("Software\\Classes\\" + std::string(scheme));
}

SetupResult<> put_back_program_folder(const fs::path& program_folder) {
  if (!program_folder.has_parent_path()) return {};
  // Moves through a link or junction would act in its target; the flows refuse such a folder.
  if (!check_plain_folder_chain(program_folder)) return {};
  const fs::path parent = program_folder.parent_path();
  auto entries = platform::list_directory(parent);
  if (!entries) {
    if (is_not_found_error(entries.error())) return {};
    return setup_fail("nao foi possivel verificar a pasta do Setup: " + system_error_text(entries.error()));
  }
  std::vector<fs::path> aside;
  for (const auto& entry : *entries) {
    if (!entry.status.is_plain_directory() || !is_check_folder_name(platform::path_to_utf8(entry.name))) continue;
    auto launcher = platform::symlink_status(launcher_path_in(parent / entry.name));
    if (launcher && launcher->is_regular_file()) aside.push_back(parent / entry.name);
  }
  std::sort(aside.begin(), aside.end());
  for (const fs::path& folder : aside) {
    if (platform::symlink_status(program_folder)) {
      report("pasta de verificacao mantida ao lado da pasta do programa: " + platform::path_to_utf8(folder));
      continue;
    }
    if (auto back = move_back(folder, program_folder); !back)
      return setup_fail("nao foi possivel devolver a pasta do programa de " + platform::path_to_utf8(folder) + ": " +
                        system_error_text(back.error()));
  }
  return {};
}

SetupResult<> run_uninstall(const InstallLayout& layout, const SetupArguments& arguments,
                            const SetupServices& services) {
  // Removing through a link or junction above the program folder would delete in its target.
  if (auto plain = check_plain_folder_chain(layout.install_folder); !plain) return plain;
  const shared::Language language = shared::resolve_language();
  std::optional<platform::File> lock;
  bool remove_data = arguments.remove_user_data_requested;
  if (!layout.sandbox) {
    // A running launcher or client is found before anything is asked or changed.
    auto locks = acquire_uninstall_locks(kClientProfile);
    if (!locks) return std::unexpected(std::move(locks.error()));
    lock = std::move(*locks);
    auto outcome = confirm_uninstall(language);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == UninstallOutcome::cancelled) return {};
    remove_data = *outcome == UninstallOutcome::remove_data;
  }

  // Looked up before the check, which is the last step that may stop an uninstall with nothing gone.
  std::vector<fs::path> targets;
  if (remove_data && layout.sandbox) {
    const fs::path parent = layout.install_folder.parent_path();
    if (!layout.install_folder.has_parent_path() || !parent.has_parent_path() || parent.parent_path() == parent)
      return setup_fail("sandbox do desinstalador invalido");
    targets.push_back(parent.parent_path() / "user-data");
  } else if (remove_data) {
    auto collected = collect_user_data_targets();
    if (!collected) return std::unexpected(std::move(collected.error()));
    targets = std::move(*collected);
  }

  leave_program_folder(layout.install_folder);
  RunningUninstaller uninstaller(layout.install_folder, services);
  uninstaller.step_out();
  if (auto checked = check_program_folder_removable(layout.install_folder, uninstaller); !checked) return checked;
  // Back in at once, so a stop while the data goes leaves it at its place; one that cannot go back
  // yet stays out, which the folder's removal wants anyway.
  uninstaller.step_in();
  if (remove_data) {
    // An open file keeps its folder on Windows: the lock goes just before its folder does.
    auto release_lock = [&lock](const fs::path& target) {
      if (lock && is_within(lock->path(), target)) lock.reset();
    };
    if (auto removed = remove_user_data(targets, !layout.sandbox, release_lock); !removed) return removed;
  }

  (void)platform::remove_file(shortcut_path_in(layout.desktop_folder));
  delete_uninstall_key(layout.uninstall_key);
  if (!layout.sandbox)
    unregister_url_protocol(kUrlScheme);
  else
    (void)platform::remove_file(protocol_file_in(layout.install_folder));
  uninstaller.step_out();
  if (auto removed = platform::remove_tree(layout.install_folder); !removed && !is_not_found_error(removed.error()))
    return setup_fail(remove_program_folder_error(removed.error()));
  uninstaller.keep_out();
  lock.reset();

  const std::string notice(uninstall_dialog_texts(language)[remove_data ? 7 : 6]);
  (void)platform::write_standard_output(notice + "\n");
  if (!layout.sandbox) platform::show_message_box(kProductName, notice, platform::MessageIcon::information);
  return {};
}

}  // namespace norva::setup
