/*
 * Runs one launcher start from the command line to the launch stages. Links from the arguments are
 * stored before anything checks for a running client or another launcher, so a start that then has
 * to give way has still delivered them. The launcher lock is taken before the state journal is
 * opened, which keeps two launchers from working on the same state. With the lock held, the run
 * loads or creates the state, starts diagnostics, and either adopts a preinstalled package or
 * hands lock and state to the launch stages.
 */
#include "launcher/src/flows/run_flow.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/flows/client_instance.h"
#include "launcher/src/flows/launch_stages.h"
#include "launcher/src/install/adoption.h"
#include "launcher/src/links/links.h"
#include "launcher/src/state/standard_streams.h"
#include "launcher/src/state/state_journal.h"
#include "norva/build_config.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "shared/src/application_folders.h"
#include "shared/src/url_scheme.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::fail;

struct DataRoots {
  fs::path app;
  fs::path launcher;
};

// Deletes "<exe>.old.exe" left by an earlier self-update; best effort.
void remove_self_update_leftover() {
  // The running program's own path decides which file goes: "launcher.exe" leads to
  // "launcher.old.exe" in the same folder. If the path is unknown, nothing is deleted.
  auto exe = platform::current_executable_path();
  if (!exe) return;
  fs::path old = *exe;
  old.replace_extension("old.exe");
  (void)platform::remove_file(old);
}

// Both folders exist once this succeeds, so later steps can write into them without checking.
base::Result<DataRoots> create_data_roots() {
  auto folders = shared::resolve_ambervoltic_app_dirs("", "Norva", "Norva");
  if (!folders) return fail("sistema nao forneceu um diretorio de dados do usuario");
  DataRoots roots{folders->local_data / "app", folders->local_data / "launcher"};
  if (auto r = platform::create_directories(roots.app); !r)
    return fail(std::move(r.error().context(std::string("nao foi possivel criar a raiz do ") + kProductName)));
  if (auto r = platform::create_directories(roots.launcher); !r)
    return fail(std::move(r.error().context("nao foi possivel criar o estado do launcher")));
  return roots;
}

// Runs on every full start, so the scheme points to the launcher's current path even after it
// moved. A failure is only reported on standard error and does not stop the start.
void register_scheme() {
  auto exe = platform::current_executable_path();
  if (!exe) return;
  if (auto r = shared::register_url_protocol(kUrlScheme, *exe, kProductName); !r)
    write_standard_error(std::string("registro do protocolo ") + kUrlScheme + " adiado: " + r.error().to_string() +
                         "\n");
}

// Stores the first accepted invite and the first accepted map link; true
// when either was stored.
base::Result<bool> store_links(const std::vector<std::string>& candidates, const fs::path& launcher_root) {
  // The two kinds are searched separately, so one start can store one of each. The arguments map1,
  // invite1, invite2 store invite1 and map1. If storing the map link fails, the invite stays
  // stored.
  bool stored = false;
  for (const auto& arg : candidates) {
    auto invite = parse_invite(arg);
    if (!invite) continue;
    if (auto r = store_room_invite(launcher_root, kClientProfile, *invite); !r) return fail(std::move(r.error()));
    stored = true;
    break;
  }
  for (const auto& arg : candidates) {
    auto map = parse_map_link(arg);
    if (!map) continue;
    if (auto r = store_map_activation(launcher_root, kClientProfile, *map); !r) return fail(std::move(r.error()));
    stored = true;
    break;
  }
  return stored;
}

base::Result<void> adopt(const LaunchArguments& args, const fs::path& app_root, StateJournal& journal,
                         LauncherState& state) {
  // The caller comes here with either form of the option; this check is what makes reading the
  // value below valid.
  if (args.adopt_without_value) return fail("uso: norva-launcher --adopt versions/BUILD");
  auto build = adopt_preinstalled_package(app_root, *args.adopt);
  if (!build) return fail(std::move(build.error()));
  // Copied here and moved on the next line; the other order would leave the active build empty.
  state.active = *build;
  state.lastGood = std::move(*build);
  // An adopted build counts as good at once, so no earlier activation may stay waiting for
  // confirmation.
  state.pending.reset();
  // Nothing says what an adopted folder held when it was written.
  state.confirmedContent.reset();
  // The success message is printed only when the adoption is on disk.
  if (auto r = persist_state(journal, state); !r) return r;
  write_standard_output(std::string("pacote ") + kProductName + " preinstalado adotado com sucesso\n");
  return {};
}

}  // namespace

// Has three outcomes: an error when the file cannot be prepared or opened, an empty optional when
// another launcher holds the lock, and otherwise the open file. The caller must keep that file for
// as long as it needs the lock.
base::Result<std::optional<platform::File>> take_launcher_lock(const fs::path& launcher_root) {
  const fs::path path = launcher_root / "launcher.lock";
  // Only a plain file there can be another launcher's lock. Anything else (a link, a folder) would
  // refuse every start, and goes without being followed.
  if (auto cleared = base::clear_unless_plain_file(path); !cleared)
    return fail(std::move(cleared.error().context("nao foi possivel abrir o lock do launcher")));
  auto file = platform::File::open(
      path, {.access = platform::FileAccess::read_write, .creation = platform::Creation::open_always});
  if (!file) return fail(std::move(file.error().context("nao foi possivel abrir o lock do launcher")));
  // Does not wait: a lock held elsewhere is a normal answer here, not an error.
  if (!file->try_lock_exclusive()) return std::optional<platform::File>();
  return std::optional<platform::File>(std::move(*file));
}

void set_installation_id_env(const std::string& installation_id) {
  (void)platform::set_environment_variable("NORVA_INSTALLATION_ID", installation_id);
}

base::Result<void> run_launcher(const Arguments& raw_args) {
  const LaunchArguments args = read_launch_arguments(raw_args);
  // Answered before any folder, registration or state is touched, so a self-check leaves no trace.
  if (args.selfcheck) {
    write_standard_output(std::string(kSelfcheckToken) + " " + config::kLauncherBuildIdentity + "\n");
    return {};
  }
  remove_self_update_leftover();
  auto roots = create_data_roots();
  if (!roots) return fail(std::move(roots.error()));
  register_scheme();

  auto link_stored = store_links(args.link_candidates, roots->launcher);
  if (!link_stored) return fail(std::move(link_stored.error()));

  if (args.restart_after_client || args.restart_without_value) {
    // A missing value is passed on as an empty text, so it is refused by the same parser as a
    // malformed one.
    auto pid = parse_restart_pid(args.restart_after_client.value_or(""), platform::current_process_id());
    if (!pid) return fail(std::move(pid.error()));
    // Has to come before the check for a running client, or a restart would find the client it is
    // replacing and quietly end.
    if (auto r = wait_for_client_exit(kClientProfile); !r) return r;
  }
  if (is_client_instance_running(kClientProfile)) {
    // A running client can pick up links but cannot carry out a repair, so here the start must
    // fail instead of ending quietly.
    if (args.repair) return fail(std::string("NRV-SETUP-002: ") + kProductName + " sendo usado por outro processo");
    return {};  // the stored links wait for the running client
  }

  auto lock = take_launcher_lock(roots->launcher);
  if (!lock) return fail(std::move(lock.error()));
  // The outer result was fine but the optional is empty: another launcher holds the lock.
  if (!*lock) {
    // The running instance's client picks the stored request up: this start has done its part.
    if (*link_stored) return {};
    return fail(std::string("outra instancia do ") + kProductName + " Launcher ja esta ativa");
  }

  auto journal = open_state_journal(roots->launcher);
  if (!journal) return fail(std::move(journal.error()));
  LauncherState state;
  if (journal->state) {
    state = *journal->state;
  } else {
    // A fresh state is written by the first stage that persists it.
    state.installationId = base::new_random_token("install");
  }
  // Set before the client can be started, since child processes inherit the environment.
  set_installation_id_env(state.installationId);
  // A run without diagnostics goes on: recording is best effort.
  diagnostics::start_diagnostics(state.installationId, config::kLauncherBuildIdentity, "launcher",
                                 roots->launcher / "diagnostics", std::nullopt);
  diagnostics::seed_startup_context(args.repair);

  // Adoption runs under the lock too, because it rewrites the active build, and it ends the run
  // without launching the client.
  if (args.adopt || args.adopt_without_value) return adopt(args, roots->app, *journal, state);
  // Moves the lock out of both the result and the optional, so the launch stages decide how long
  // it is held.
  return run_launch_stages(std::move(**lock), roots->app, roots->launcher, *journal, state, args.repair);
}

}  // namespace norva::launcher
