// The folders the game client is given or writes into (the diagnostics folder, receipts,
// boot-attempts, the graphics data folder with its reports folder, the link request folders), and
// the launcher and package roots beside them, may hold anything at a name the launcher writes,
// replaces or removes. Whatever another program left there (a symbolic link, a second hard link to
// a file elsewhere, a folder) is never written or deleted through: the files it leads to keep
// their content, and the launcher's own record is right afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/files/file_io.h"
#include "diagnostics/src/lib/event.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/lib/upload_pass.h"
#include "diagnostics/src/lib/upload_worker.h"
#include "diagnostics/src/startup.h"
#include "diagnostics/src/test_support.h"
#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/launch_attempt.h"
#include "launcher/src/boot/runtime_exit_observer.h"
#include "launcher/src/flows/run_flow.h"
#include "launcher/src/graphics/calibration/worker_supervision.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/install/adoption.h"
#include "launcher/src/install/install_build.h"
#include "launcher/src/links/room_invite.h"
#include "launcher/src/state/state_journal.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/test_support.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallation = "install_abcdefghijklmnop";
// Names the receipt files of an attempt, so planted names and bait are built from it too.
constexpr const char* kToken = "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kProfile = "norva-ambervoltic-beta";
// No World creates this version folder, so an attempt with this build stops when it reaches the
// program.
const InstalledBuild kBuild{"1.2.3", "build-7", "versions/build-7", "Tovrel.exe"};

// Reads at most 64 MiB. An unreadable file gives a marker and not an empty text, so in a snapshot
// it differs from a file that was emptied.
std::string text_of(const fs::path& path) {
  auto bytes = base::read_file_capped(path, 64 << 20);
  return bytes ? *bytes : std::string("<unreadable>");
}
// Asks about the name itself, so a symbolic link to a regular file is not a file here. A second
// hard link does pass; whether the launcher wrote through one is shown by the victim snapshot.
bool is_file(const fs::path& path) {
  auto status = platform::symlink_status(path);
  return status && status->is_regular_file();
}
// A link to a folder does not count, which is how the checks see that a planted link was replaced
// by a real folder.
bool is_folder(const fs::path& path) {
  auto status = platform::symlink_status(path);
  return status && status->kind == platform::FileKind::directory;
}
// A link whose target is gone still counts as present, since the name is not followed.
bool absent(const fs::path& path) { return !platform::symlink_status(path); }

// The launcher and package roots, and outside them the victim folder every planted name leads to.
class World {
 public:
  World() {
    // EXPECT is used because ASSERT returns from the function and cannot stand in a constructor.
    EXPECT_TRUE(platform::create_directories(launcher()));
    EXPECT_TRUE(platform::create_directories(app()));
    EXPECT_TRUE(platform::create_directories(victim()));
  }
  // Takes the names of the writer table, which are UTF-8 with forward slashes.
  fs::path at(const std::string& relative) const { return dir_.path() / platform::path_from_utf8(relative); }
  fs::path launcher() const { return dir_.path() / "launcher"; }
  fs::path app() const { return dir_.path() / "app"; }
  // Lies beside the two roots and not below them, so a change in it means that the launcher's work
  // left its own folders.
  fs::path victim() const { return dir_.path() / "victim"; }
  fs::path diagnostics() const { return launcher() / "diagnostics"; }

 private:
  // Every path above is derived from this folder, so a new World starts with none of the names of
  // the one before.
  platform::test::TempDir dir_;
};

// A failed ASSERT ends this helper and marks the test as failed, but the caller carries on.
void put(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(platform::create_directories(path.parent_path()));
  ASSERT_TRUE(base::replace_file_atomically(path, text));
}

// Everything in the victim folder and below it, with the files' content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  auto entries = platform::list_directory(folder);
  // A folder that cannot be listed looks like an empty one, so bait that was there before shows up
  // as a difference.
  if (!entries) return out;
  for (const auto& entry : *entries) {
    const std::string name = platform::path_to_utf8(entry.name);
    if (entry.status.kind == platform::FileKind::directory) {
      // The folder gets an entry of its own, so that removing an empty folder is noticed. With
      // old-build holding one file, the map has "old-build/" and "old-build/file".
      out[name + "/"] = "";
      for (const auto& [inner, text] : snapshot(folder / entry.name)) out[name + "/" + inner] = text;
    } else {
      out[name] = text_of(folder / entry.name);
    }
  }
  return out;
}

// Three things another program could leave at a name. They need different handling: a link can be
// followed, a hard link shares its content with another name, and a folder can hold links further
// down.
enum class Plant { symbolic_link, hard_link, folder };
constexpr Plant kPlants[] = {Plant::symbolic_link, Plant::hard_link, Plant::folder};
const char* plant_name(Plant plant) {
  switch (plant) {
    case Plant::symbolic_link:
      return "symbolic link";
    case Plant::hard_link:
      return "hard link";
    case Plant::folder:
      return "folder";
  }
  // Reached just for a value outside the enumeration.
  return "?";
}

// A symbolic link leads to the victim folder where the launcher keeps a folder, else to its file;
// a hard link is a second name of that file; a folder holds a second name of it and a link to the
// victim folder (where the system makes one).
bool plant(const World& world, const fs::path& at, Plant kind, bool folder_name) {
  // The folders above the name are real ones, so each case has a single planted name.
  if (!platform::create_directories(at.parent_path())) return false;
  const fs::path file = world.victim() / "file";
  switch (kind) {
    case Plant::symbolic_link:
      return folder_name ? platform::test::make_folder_link(world.victim(), at)
                         : platform::test::make_file_link(file, at);
    case Plant::hard_link:
      // Used for folder names as well: the launcher then finds a file where it keeps a folder, and
      // that file is also the victim's.
      return platform::test::make_hard_link(file, at);
    case Plant::folder:
      // The hard link inside is required, since a folder that is emptied by writing to its files
      // would change the victim through it.
      if (!platform::create_directory(at) || !platform::test::make_hard_link(file, at / "inner")) return false;
      (void)platform::test::make_folder_link(world.victim(), at / "inner-link");
      // The inner folder link is an extra; the case counts as planted without it.
      return true;
  }
  return false;
}

// One launcher operation, the names it touches and what it must leave behind. The test runs
// write_and_check once for each name and kind of plant, so it must work with just one of the names
// occupied and the others missing.
struct Writer {
  std::string what;
  // Relative to the world; each is planted in turn, in a fresh world.
  std::vector<std::string> names;
  // Those of `names` that the launcher keeps as folders.
  std::set<std::string> folder_names;
  // Files put in the victim folder that the writer would write, count or delete through a link
  // (a name ending in "/" is a folder with a file in it).
  std::vector<std::string> bait;
  // Writes (or removes), then checks the launcher's own record.
  std::function<void(const World&)> write_and_check;
};

// These must match the names the spool uses for an event. Otherwise the plant would lie beside the
// written file and the case would prove nothing.
std::string event_file(const diagnostics::Event& event) { return event.eventId + ".json"; }
std::string temp_file(const diagnostics::Event& event) { return event.eventId + ".tmp"; }

// A diagnostics run whose upload thread never starts.
class ScopedDiagnosticsRun {
 public:
  ScopedDiagnosticsRun(const fs::path& directory, const char* source) {
    // Diagnostics state is shared by the process, so whatever an earlier case left is cleared
    // first.
    diagnostics::test_hooks::reset_diagnostics();
    // Has to be in place before the start below. Returning false reports that no thread was
    // started, which keeps uploads out of the checks on the folder.
    diagnostics::test_hooks::set_upload_thread_starter([](diagnostics::UploadWorkerContext) { return false; });
    diagnostics::start_diagnostics(kInstallation, "launcher-build", source, directory, std::nullopt);
  }
  ~ScopedDiagnosticsRun() {
    // The real starter is put back and both kinds of shared state are cleared, also when an ASSERT
    // leaves the calling function early.
    diagnostics::test_hooks::set_upload_thread_starter({});
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
  }
};

// The launcher's copy of itself that an exit observer runs, armed for a client that waits.
void arm_observer_and_check(const World& world) {
  // Static, so the program is read once and not again for each planted name.
  static const std::string program = text_of(NORVA_OBSERVER_PROGRAM);
  ScopedDiagnosticsRun run(world.diagnostics(), "launcher");
  // The copy is made from this program and not from the running test, which is what the hash and
  // content checks below rely on.
  test_hooks::set_observer_program_source(fs::path(NORVA_OBSERVER_PROGRAM));
  put(world.at("script.txt"), "hang\n");
  // Set before the client starts, because a process takes its environment at the start. The script
  // keeps the client alive while the observer is armed.
  ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(world.at("script.txt"))));
  platform::ProcessOptions options;
  options.program = NORVA_FAKE_CLIENT_EXE;
  options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::StdioMode::null;
  auto started = platform::start_process(options);
  ASSERT_TRUE(started);
  // The process handle moves into the observer here; the test gets it back below to end the
  // client.
  arm_runtime_exit_observer(std::move(started->process), kInstallation, "build-7", "dx12", false, "boot-confirmed");
  auto pending = take_pending_exit_observer();
  // Cleared before the next ASSERT, so that an early return there does not leave the changed
  // source to later cases.
  test_hooks::set_observer_program_source(std::nullopt);
  ASSERT_TRUE(pending) << "no observer armed";
  // The client would wait on by itself. It is ended before the checks, so a failing one leaves no
  // process behind.
  pending->client.kill_and_wait();
  const fs::path folder = world.diagnostics() / "runtime-observers";
  // The copy is named after the hash of its content, so the planted name in the table can be
  // worked out in advance.
  EXPECT_EQ(pending->program, folder / platform::path_from_utf8(base::sha256_hex(program) + ".exe"));
  EXPECT_TRUE(is_folder(folder));
  EXPECT_TRUE(is_file(pending->program));
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole programs.
  EXPECT_TRUE(text_of(pending->program) == program) << "the copy differs from the program";
}

// The journal opened, saved into each slot in turn and opened again after each save: a planted slot
// counts as a damaged one, and the save into it leaves a file of the journal's own.
void save_journal_and_check(const World& world) {
  LauncherState state;
  state.installationId = kInstallation;
  auto journal = open_state_journal(world.launcher());
  ASSERT_TRUE(journal) << journal.error().to_string();
  // Nothing usable has been saved yet, so the planted slot must neither stop the opening nor
  // supply a generation.
  EXPECT_EQ(journal->generation, 0u);
  // Two saves are needed because they go to different slots: one of them has to meet the planted
  // name, whichever slot that is.
  for (uint64_t generation : {1u, 2u}) {
    auto saved = persist_state(*journal, state);
    ASSERT_TRUE(saved) << saved.error().to_string();
    // Opened from disk again, so the check covers what was stored and not what the first journal
    // holds in memory.
    auto reopened = open_state_journal(world.launcher());
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(reopened->generation, generation);
    EXPECT_EQ(reopened->state, std::optional<LauncherState>(state));
    // The next save continues from what was read back, as a later start of the launcher would.
    journal = std::move(reopened);
  }
  // Both slots must now be regular files, including the one that was a link or a folder.
  for (char letter : {'a', 'b'}) EXPECT_TRUE(is_file(journal_slot_path(world.launcher(), letter))) << letter;
}

void take_lock_and_check(const World& world) {
  auto lock = take_launcher_lock(world.launcher());
  // There are two levels: the outer result fails on an error, and the inner one is empty when
  // another holder has the lock.
  ASSERT_TRUE(lock) << lock.error().to_string();
  ASSERT_TRUE(*lock) << "the lock was refused";
  EXPECT_TRUE(is_file(world.launcher() / "launcher.lock"));
  // The lock file a launcher holds stays as it is: the next one is refused.
  auto second = take_launcher_lock(world.launcher());
  ASSERT_TRUE(second) << second.error().to_string();
  // A refusal is a successful call without a lock. The first lock lives until the end of the
  // function, so it is still held here.
  EXPECT_FALSE(*second) << "a held lock was taken again";
}

void install_and_check(const World& world) {
  const fs::path package = platform::path_from_utf8(NORVA_ZIP_FIXTURES_DIR) / "install-plain.zip";
  const std::string bytes = text_of(package);
  // Hash and size are taken from the fixture itself, so the artifact describes exactly the bytes
  // that the callback delivers. The address is not contacted, as the callback copies a local file.
  const UpdateArtifact artifact{"1.4.0", "b140", "https://cdn.norva.test/b140.zip", base::sha256_hex(bytes),
                                bytes.size()};
  auto installed = install_fetched_build(world.app(), artifact, [&](const fs::path& destination) {
    // The package lies in a folder of the launcher's own.
    EXPECT_EQ(destination.parent_path(), world.app() / "downloads");
    // Checked inside the callback, because the folder must already be the launcher's own when the
    // package is written, not just at the end.
    EXPECT_TRUE(is_folder(world.app() / "downloads"));
    // The result of the copy is handed on as the result of the fetch, so a failed copy fails the
    // installation.
    return platform::copy_file(package, destination);
  });
  ASSERT_TRUE(installed) << installed.error().to_string();
  EXPECT_EQ(installed->build.relativeDir, "versions/b140");
  EXPECT_TRUE(is_folder(world.app() / "versions"));
  // The victim holds a b140 folder as bait. Extracting through a planted versions link would land
  // in it and show in the snapshot.
  EXPECT_TRUE(is_folder(world.app() / "versions" / "b140"));
  EXPECT_TRUE(is_file(world.app() / "versions" / "b140" / "norva-package.json"));
}

std::vector<Writer> writers() {
  // Static, so the lambdas can use the event without capturing it and the planted names carry the
  // same id as the event they write.
  static const diagnostics::Event event = diagnostics::test::make_event("boot", base::now_unix_ms());
  const std::string diagnostics = "launcher/diagnostics";
  const std::string own = "launcher/diagnostics/launcher";
  // Looks like a waiting event, so a pass that followed the link into the victim folder would find
  // something to handle.
  const std::string bait_event = base::new_prefixed_id("evt") + ".json";
  const std::string receipt = std::string("launcher/receipts/") + kToken;
  const std::string observers = "launcher/diagnostics/runtime-observers";
  // Worked out the same way as the name the observer check expects: the hash of the program, then
  // .exe.
  const std::string observer_copy = base::sha256_hex(text_of(NORVA_OBSERVER_PROGRAM)) + ".exe";
  std::vector<std::string> old_copies;
  // 63 letters and one digit give 64 characters, the length of a SHA-256 in hex. The four names,
  // ending in 0 to 3, thus look like copies of other programs that a tidy-up might remove.
  for (int k = 0; k < 4; ++k) old_copies.push_back(std::string(63, 'a') + std::to_string(k) + ".exe");
  const std::string stage_log = "launcher/boot-attempts/last-normal.jsonl";
  const std::string reports = "app/graphics-calibration";

  return {
      {"launcher event in its own folder",
       {diagnostics, own, own + "/" + temp_file(event), own + "/" + event_file(event)},
       {diagnostics, own},
       {bait_event, event_file(event)},
       [](const World& w) {
         // The event must be stored despite the plant; giving up would protect the victim but lose
         // the record.
         EXPECT_TRUE(diagnostics::spool_launcher_event(w.diagnostics(), event, true));
         const fs::path folder = diagnostics::launcher_spool_directory(w.diagnostics());
         EXPECT_TRUE(is_folder(folder));
         EXPECT_TRUE(is_file(folder / event_file(event)));
         EXPECT_EQ(text_of(folder / event_file(event)), diagnostics::write_event_json(event));
         // The temporary name must be free again, also when it was the planted one.
         EXPECT_TRUE(absent(folder / temp_file(event)));
       }},
      {"upload pass over the launcher's folder",
       {diagnostics, own},
       {diagnostics, own},
       {bait_event},
       [](const World& w) {
         diagnostics::UploadState state;
         diagnostics::UploadMemory memory;
         // The pass has to finish normally with a planted folder. That the bait was left alone is
         // checked by the snapshot after this lambda.
         EXPECT_EQ(diagnostics::run_upload_pass(w.diagnostics(), state, nullptr, memory),
                   diagnostics::PassEnd::completed);
       }},
      {"native session marker",
       {diagnostics, "launcher/diagnostics/active-native.json"},
       {diagnostics},
       {},
       [](const World& w) {
         // Must stay alive during the checks, because the marker is inspected while the run is
         // active.
         ScopedDiagnosticsRun run(w.diagnostics(), "native");
         const fs::path marker = w.diagnostics() / "active-native.json";
         EXPECT_TRUE(is_file(marker));
         auto written = diagnostics::read_event(text_of(marker));
         ASSERT_TRUE(written) << text_of(marker);
         EXPECT_EQ(written->kind, "runtime-error");
         // The marker already carries the outcome of an interrupted run while this run is still
         // going on, so a run that ends abruptly leaves the right record.
         EXPECT_NE(text_of(marker).find(R"("outcome":"previous-run-interrupted")"), std::string::npos);
       }},
      {"exit observer copy",
       {diagnostics, observers, observers + "/" + observer_copy},
       {diagnostics, observers},
       old_copies,
       arm_observer_and_check},
      {"stop receipt",
       {receipt + ".json", receipt + ".tmp", receipt + ".bak", "launcher/receipts"},
       {"launcher/receipts"},
       {std::string(kToken) + ".json", std::string(kToken) + ".tmp", std::string(kToken) + ".bak"},
       [](const World& w) {
         auto written = write_boot_stop_receipt(w.launcher(), kToken, "build-7", 4242, "cancelled");
         ASSERT_TRUE(written) << written.error().to_string();
         const fs::path path = boot_receipt_path(w.launcher(), kToken);
         EXPECT_TRUE(is_folder(path.parent_path()));
         EXPECT_TRUE(is_file(path));
         // Read back through the launcher's own reader, so the receipt is checked for being usable
         // and not just for being there.
         EXPECT_EQ(read_boot_stop_receipt(path), (ClientBootStopReceipt{2, kToken, "build-7", 4242, "cancelled"}));
         fs::path backup = path;
         // replace_extension changes the path in place, so the comparison on the next line already
         // uses the .bak name. The copy made above keeps path itself unchanged.
         EXPECT_TRUE(is_file(backup.replace_extension("bak")));
         EXPECT_EQ(text_of(backup), text_of(path));
         fs::path temporary = path;
         EXPECT_TRUE(absent(temporary.replace_extension("tmp")));
       }},
      {"stage log and receipt slot of an attempt",
       {stage_log, receipt + ".json", "launcher/receipts", "launcher/boot-attempts"},
       {"launcher/receipts", "launcher/boot-attempts"},
       {std::string(kToken) + ".json", "last-normal.jsonl"},
       [stage_log](const World& w) {
         ClientAttempt attempt;
         attempt.installationId = kInstallation;
         attempt.build = kBuild;
         attempt.token = kToken;
         // No package on disk: the attempt stops at the client's program, after its files.
         auto launched = spawn_client_attempt(w.app(), w.launcher(), attempt);
         // The startup context is shared state. It is cleared before the ASSERT, so an early
         // return does not carry it into the next case.
         diagnostics::test_hooks::reset_startup_context();
         ASSERT_FALSE(launched);
         // An error that starts this way would mean the attempt failed while making its files,
         // before the point this case wants to reach.
         EXPECT_FALSE(launched.error().to_string().starts_with("nao foi possivel criar"))
             << launched.error().to_string();
         EXPECT_TRUE(is_file(w.at(stage_log)));
         // The whole log is compared, so it must hold this one line and nothing left from a
         // planted file.
         EXPECT_EQ(text_of(w.at(stage_log)), R"({"schemaVersion":1,"buildId":"build-7","processId":)" +
                                                 std::to_string(platform::current_process_id()) +
                                                 R"(,"mode":"normal","stage":"launch_requested"})"
                                                 "\n");
         // The slot has to be empty after the attempt, so that nothing planted there can be taken
         // for the client's receipt.
         EXPECT_TRUE(absent(boot_receipt_path(w.launcher(), kToken)));
         EXPECT_TRUE(is_folder(w.launcher() / "receipts"));
         EXPECT_TRUE(is_folder(w.launcher() / "boot-attempts"));
       }},
      {"graphics record with backup",
       {"app/graphics-renderer-preference.json", "app/graphics-renderer-preference.tmp",
        "app/graphics-renderer-preference.bak"},
       {},
       {},
       [](const World& w) {
         const fs::path path = w.app() / kRendererPreferenceFile;
         auto written = write_renderer_preference(path, {1, 3});
         ASSERT_TRUE(written) << written.error().to_string();
         EXPECT_TRUE(is_file(path));
         EXPECT_EQ(read_renderer_preference_file(path), (GraphicsRendererPreference{1, 3}));
         // The first write already leaves a backup with the same content, even when the backup's
         // name was the planted one.
         EXPECT_TRUE(is_file(backup_sibling(path)));
         EXPECT_EQ(text_of(backup_sibling(path)), text_of(path));
         EXPECT_TRUE(absent(temporary_sibling(path)));
       }},
      {"graphics record without backup",
       {"app/graphics-compatibility.json", "app/graphics-compatibility.tmp"},
       {},
       {},
       [](const World& w) {
         const fs::path path = w.app() / kCompatibilityMarkerFile;
         // Writes through a temporary sibling but keeps no backup, so the table plants just two
         // names for this record.
         auto written = replace_file_without_backup(path, "{}");
         ASSERT_TRUE(written) << written.error().to_string();
         EXPECT_TRUE(is_file(path));
         EXPECT_EQ(text_of(path), "{}");
         EXPECT_TRUE(absent(temporary_sibling(path)));
       }},
      {"graphics record removal",
       {"app/graphics-setup.json", "app/graphics-setup.bak", "app/graphics-setup.tmp"},
       {},
       {},
       [](const World& w) {
         const fs::path path = w.app() / kSetupMarkerFile;
         // One of the three names is planted and the others do not exist, so removal must treat a
         // missing name as done.
         auto removed = remove_record_files(path);
         ASSERT_TRUE(removed) << removed.error().to_string();
         for (const fs::path& name : {path, backup_sibling(path), temporary_sibling(path)})
           EXPECT_TRUE(absent(name)) << platform::path_to_utf8(name);
       }},
      {"calibration worker's report slot",
       {reports, reports + "/dx12-adapters.json"},
       {reports},
       {"dx12-adapters.json"},
       [reports](const World& w) {
         const fs::path report = w.at(reports) / "dx12-adapters.json";
         auto prepared = prepare_report_path(report, ReportFolder::own);
         ASSERT_TRUE(prepared) << prepared.error().to_string();
         EXPECT_TRUE(is_folder(w.at(reports)));
         // Preparing clears the slot and writes nothing into it, so a report found there later
         // comes from after this call.
         EXPECT_TRUE(absent(report));
       }},
      {"old versions cleanup",
       {"app/versions"},
       {"app/versions"},
       {"old-build/"},
       [](const World& w) {
         // The victim's old-build is not among the names given here, so a cleanup that went
         // through the planted link would have reason to delete it.
         auto cleanup = remove_unreferenced_versions(w.app(), {"build-7"});
         EXPECT_TRUE(cleanup.failed.empty());
       }},
      {"link request",
       {std::string("launcher/room-invites/") + kProfile, "launcher/room-invites"},
       {std::string("launcher/room-invites/") + kProfile, "launcher/room-invites"},
       {std::string(kProfile) + "/"},
       [](const World& w) {
         auto stored = store_room_invite(w.launcher(), kProfile, "abc", false);
         ASSERT_TRUE(stored) << stored.error().to_string();
         const fs::path folder = w.launcher() / "room-invites" / kProfile;
         EXPECT_TRUE(is_folder(folder.parent_path()));
         EXPECT_TRUE(is_folder(folder));
         // The request must lie directly in the profile's folder, which the checks above have
         // shown to be real along with its parent.
         EXPECT_EQ(stored->parent_path(), folder);
         EXPECT_TRUE(is_file(*stored));
       }},
      {"state journal", {"launcher/state-a.json", "launcher/state-b.json"}, {}, {}, save_journal_and_check},
      {"instance lock", {"launcher/launcher.lock"}, {}, {}, take_lock_and_check},
      {"build install",
       {"app/versions", "app/downloads"},
       {"app/versions", "app/downloads"},
       {"b140/"},
       install_and_check},
  };
}

// Goes through each writer, name and kind of plant. Two things must hold for each case: the
// writer's own checks pass, and the victim folder is the same before and after. The first alone
// would miss damage elsewhere, and the second alone would pass for a launcher that does nothing.
TEST(ClientFolders, NothingLeftAtANameTheLauncherWritesIsWrittenOrDeletedThrough) {
  std::map<Plant, int> made, refused;
  for (const Writer& writer : writers()) {
    for (const std::string& name : writer.names) {
      for (Plant kind : kPlants) {
        SCOPED_TRACE(::testing::Message() << writer.what << ": " << plant_name(kind) << " at " << name);
        // A fresh world for each case, so repairs made by one run cannot hide the plant of the
        // next.
        World world;
        // Comes before planting, because links and hard links need this file to lead to.
        put(world.victim() / "file", "keep");
        for (const std::string& bait : writer.bait) {
          if (bait.ends_with("/")) {
            // A bait name ending in a slash becomes a folder with a file in it, so "b140/" puts
            // b140/file into the victim folder.
            put(world.victim() / platform::path_from_utf8(bait) / "file", "keep");
          } else {
            put(world.victim() / platform::path_from_utf8(bait), "keep");
          }
        }
        // Taken after the bait is laid and before the writer runs. Planting adds nothing to the
        // victim folder, so any difference later comes from the writer.
        const auto before = snapshot(world.victim());
        // The folders on the way to a planted name are the launcher's own.
        if (!plant(world, world.at(name), kind, writer.folder_names.contains(name))) {
          // Some systems do not let a test make symbolic links. Such a case is counted and skipped
          // instead of failing.
          ++refused[kind];
          continue;
        }
        ++made[kind];
        // An ASSERT that fails inside returns to this loop, so the victim folder is compared even
        // when the writer's own check has failed.
        writer.write_and_check(world);
        EXPECT_EQ(snapshot(world.victim()), before) << "written or deleted through the planted name";
      }
    }
  }
  // Shows how much was really tried here, since skipped plants leave no other trace in the result.
  for (Plant kind : kPlants)
    std::printf("%s: %d planted, %d not made here\n", plant_name(kind), made[kind], refused[kind]);
  // Without these two demands the test could pass with nothing planted. Symbolic links are left
  // out, as they may be refused.
  EXPECT_GT(made[Plant::hard_link], 0) << "hard links are made everywhere these tests run";
  EXPECT_GT(made[Plant::folder], 0);
}

}  // namespace
}  // namespace norva::launcher
