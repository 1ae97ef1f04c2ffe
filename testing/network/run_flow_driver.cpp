// One launcher run from the instance lock on, against a release world the test already runs and
// has scripted, in a process of its own so that a test can kill it mid-run (during a boot).
//
//   run_flow_driver <app-root> <launcher-root> <running-executable> <installation-id> <ca-file>
//                   <host>=<address>...
//
// The state comes from the journal in <launcher-root> (a new one with <installation-id> when it has
// none). The world is not reset: its scripts are the test's. Exit 0 when the run succeeded, 1 when
// it failed (its error on standard error), 2 on bad arguments or set-up.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/http/http.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/flows/launch_stages.h"
#include "launcher/src/flows/relaunch.h"
#include "launcher/src/install/self_update.h"
#include "launcher/src/state/state_journal.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

int fail(const std::string& why, int code) {
  std::fprintf(stderr, "run_flow_driver: %s\n", why.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norva;
  using platform::path_from_utf8;
  if (argc < 7) {
    return fail(
        "usage: run_flow_driver <app-root> <launcher-root> <executable> <installation-id> <ca-file> "
        "<host>=<address>...",
        2);
  }
  const auto app_root = path_from_utf8(argv[1]);
  const auto launcher_root = path_from_utf8(argv[2]);
  std::map<std::string, std::vector<std::string>> hosts;
  for (int i = 6; i < argc; ++i) {
    const std::string entry = argv[i];
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) return fail("bad host entry: " + entry, 2);
    hosts[entry.substr(0, eq)].push_back(entry.substr(eq + 1));
  }
  http::testing::set_ca_file(std::string(argv[5]));
  http::testing::set_resolve_map(std::move(hosts));
  launcher::testing::set_running_executable(path_from_utf8(argv[3]));
  // This run never replaces itself: a relaunch the test did not expect is an error.
  launcher::test_hooks::set_relaunch_starter([](const std::filesystem::path&, const std::vector<std::string>&) {
    return base::Result<void>(base::fail("run_flow_driver does not relaunch"));
  });
  diagnostics::seed_startup_context(false);

  auto journal = launcher::open_state_journal(launcher_root);
  if (!journal) return fail(journal.error().to_string(), 2);
  launcher::LauncherState state;
  if (journal->state) {
    state = *journal->state;
  } else {
    state.installationId = argv[4];
  }
  auto lock = platform::File::open(launcher_root / "launcher.lock", {.access = platform::FileAccess::read_write,
                                                                     .creation = platform::Creation::open_always});
  if (!lock) return fail(lock.error().to_string(), 2);
  if (!lock->try_lock_exclusive()) return fail("launcher.lock not taken", 2);
  auto result = launcher::run_launch_stages(std::move(*lock), app_root, launcher_root, *journal, state, false);
  if (!result) return fail(result.error().to_string(), 1);
  return 0;
}
