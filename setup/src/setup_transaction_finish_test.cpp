/*
 * Tests a normal-mode install from end to end, and the uninstaller's replacement by itself. The
 * install tests call install_transaction through a shared fixture, then read back what it left:
 * registry values, the shortcut, the recorded pauses and the launcher's own note of how it was
 * started. On Windows the registry is also read through reg.exe, and a launcher that fails at once
 * is covered. The replacement test needs just a temporary folder.
 */
#include "setup/src/setup_transaction_finish.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/shell_link.h"
#include "setup/src/setup_normal_test_support.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;
using namespace std::chrono_literals;

// Turns a value into one comparable string. The "dword:" prefix keeps the number 1 apart from the
// text "1", and "<absent>" keeps a value that could not be read apart from one that is empty.
std::string reg_value(std::string_view key, std::string_view name) {
  auto value = platform::read_registry_value(key, name);
  if (!value) return "<absent>";
  if (auto* number = std::get_if<uint32_t>(&*value)) return "dword:" + std::to_string(*number);
  return std::get<std::string>(*value);
}

// The suite writes the current user's "tovrel" scheme, which Wine shares between test processes:
// it runs with the URL-scheme tests, one at a time.
using UrlSchemeTestSetupInstall = NormalModeSetup;

TEST_F(UrlSchemeTestSetupInstall, RegistersShortcutAndStartsTheLauncherAfterTheLock) {
  {
    auto done = install_transaction(layout(), as_bytes(image_), services_);
    ASSERT_TRUE(done) << done.error();
  }
  const std::string path = platform::path_to_utf8(launcher());
  const std::string uninstaller = platform::path_to_utf8(program() / "Tovrel Uninstall.exe");
  const std::string key = uninstall_key_path(false);
  EXPECT_EQ(reg_value(key, "DisplayName"), "Tovrel");
  // The launcher's build cut down to its three version numbers.
  EXPECT_EQ(reg_value(key, "DisplayVersion"), "0.1.2");
  EXPECT_EQ(reg_value(key, "Publisher"), "Tovrel");
  EXPECT_EQ(reg_value(key, "InstallLocation"), platform::path_to_utf8(program()));
  EXPECT_EQ(reg_value(key, "DisplayIcon"), path);
  EXPECT_EQ(reg_value(key, "UninstallString"), "\"" + uninstaller + "\" --uninstall");
  EXPECT_EQ(reg_value(key, "NoModify"), "dword:1");
  EXPECT_EQ(reg_value(key, "NoRepair"), "dword:1");
  EXPECT_EQ(reg_value("Software\\Classes\\tovrel", ""), "URL:Tovrel");
  // Written but empty: had it been left out, reg_value would return "<absent>" and this would
  // fail.
  EXPECT_EQ(reg_value("Software\\Classes\\tovrel", "URL Protocol"), "");
  EXPECT_EQ(reg_value("Software\\Classes\\tovrel\\DefaultIcon", ""), path);
  // The shell puts the opened link in place of %1; the quotes keep the path and the link one
  // argument each.
  EXPECT_EQ(reg_value("Software\\Classes\\tovrel\\shell\\open\\command", ""), "\"" + path + "\" --link \"%1\"");

  auto link = platform::read_shell_link(dir_ / "desktop" / "Tovrel.lnk");
  ASSERT_TRUE(link) << link.error().to_string();
  EXPECT_EQ(link->target, path);
  EXPECT_EQ(link->working_folder, platform::path_to_utf8(program()));
  EXPECT_EQ(link->description, "Tovrel");
  // create_shortcut passes no icon, so this checks that the link falls back to the launcher's own.
  EXPECT_EQ(link->icon_path, path);
  EXPECT_EQ(link->icon_index, 0);

  // Started once, with "--repair" only, after launcher.lock was let go.
  EXPECT_EQ(repairs(1), "--repair lock-free\n");
  // One pause for each step shown: 450 ms each for the check, the shortcut and the registration,
  // then 1300 ms before the start, 2650 ms in all.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{450ms, 450ms, 450ms, 1300ms}));
#ifndef _WIN32
  std::vector<std::pair<std::string, int32_t>> steps;
  // The first entry comes from opening the window, the other four from show_install_step. The
  // order proves that the shortcut step comes before the registration and the start comes last.
  for (const auto& update : shared::take_recorded_progress_updates()) steps.emplace_back(update.status, update.percent);
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, int32_t>>{{"Instalando...", -1},
                                                                 {"Verificando o launcher...", 15},
                                                                 {"Criando o atalho...", 55},
                                                                 {"Registrando links e desinstalacao...", 80},
                                                                 {"Abrindo o jogo...", 100}}));
#else
  // What `reg query` shows: the eight values with their types, the scheme's command.
  auto query = [](const std::string& key) {
    // Asks a separate program, so an error shared by the platform layer's registry reads and
    // writes would still show.
    const std::string root = platform::get_environment_variable("SystemRoot").value_or("C:\\windows");
    auto child = platform::start_process({.program = platform::path_from_utf8(root + "\\system32\\reg.exe"),
                                          .arguments = {"query", "HKCU\\" + key, "/s"},
                                          .stdin_mode = platform::StdioMode::null,
                                          .stdout_mode = platform::StdioMode::pipe,
                                          .stderr_mode = platform::StdioMode::null});
    EXPECT_TRUE(child);
    if (!child) return std::string();
    // Read before waiting: a child that fills the pipe would block and never exit if nobody
    // drained it. A failed read becomes empty text, which then fails the searches below.
    auto out = child->stdout_pipe->read_until(1 << 16, platform::monotonic_now() + 60s).value_or("");
    (void)child->process.wait_until(platform::monotonic_now() + 60s);
    return out;
  };
  const std::string entry = query(key);
  // Path values are checked by name and type only, since the folder changes from run to run and
  // was compared above.
  for (std::string_view line :
       {"DisplayName    REG_SZ    Tovrel", "DisplayVersion    REG_SZ    0.1.2", "Publisher    REG_SZ    Tovrel",
        "InstallLocation    REG_SZ", "DisplayIcon    REG_SZ", "UninstallString    REG_SZ",
        "NoModify    REG_DWORD    0x1", "NoRepair    REG_DWORD    0x1"})
    EXPECT_NE(entry.find(line), std::string::npos) << line << "\n" << entry;
  const std::string scheme = query("Software\\Classes\\tovrel");
  for (std::string_view line : {"REG_SZ    URL:Tovrel", "URL Protocol    REG_SZ", "--link \"%1\""})
    EXPECT_NE(scheme.find(line), std::string::npos) << line << "\n" << scheme;
#endif
}

#ifdef _WIN32
// The launcher starts as the shell starts it, without standard handles: a "--repair" run that
// fails at once finds no console and shows its box. (Linux has no such start: its launcher writes
// to the null device there.)
TEST_F(UrlSchemeTestSetupInstall, LauncherThatFailsAtOnceShowsItsBox) {
  const fs::path boxes = dir_ / "boxes";
  // Both are set before the install, because the launcher is started from inside
  // install_transaction.
  ScopedVariable record{"NORVA_TEST_MESSAGE_BOXES", platform::path_to_utf8(boxes)};
  ScopedVariable fails{"NORVA_FAKE_LAUNCHER_REPAIR_FAILS", "Servicos indisponiveis (NRV-NET-001)"};
  {
    // The install succeeds although its launcher fails, since the launcher is started and not
    // waited for.
    auto done = install_transaction(layout(), as_bytes(image_), services_);
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_EQ(repairs(1), "--repair lock-free\n");  // written after the boxes
  // The null is added as a char because a string literal with one inside would be cut off there.
  EXPECT_EQ(read_all(boxes), std::string("Tovrel\nServicos indisponiveis (NRV-NET-001)") + '\0');
}
#endif

// Starts with all three names taken, so one call has to clear the leftover staging file, drop the
// older previous copy and move the old uninstaller aside.
TEST(StoreUninstaller, ReplacesThroughThePreviousCopy) {
  TempDir dir;
  // Longer than two copy pieces of 8192 bytes, so the loop also has to handle a short last piece
  // of 3616.
  write_file(dir / "source.exe", std::string(20000, 'n'));
  write_file(dir / "Tovrel Uninstall.exe", "old");
  write_file(dir / ".uninstaller.new", "leftover");
  write_file(dir / ".uninstaller.previous.exe", "older");
  ASSERT_EQ(store_uninstaller(dir.path(), "Tovrel Uninstall.exe", dir / "source.exe"), SetupResult<>());
  EXPECT_EQ(read_all(dir / "Tovrel Uninstall.exe"), std::string(20000, 'n'));
  EXPECT_FALSE(fs::exists(dir / ".uninstaller.new"));
  EXPECT_FALSE(fs::exists(dir / ".uninstaller.previous.exe"));

  // A folder at the previous name is refused by the checks, before the copy begins.
  ASSERT_TRUE(platform::create_directories(dir / ".uninstaller.previous.exe"));
  EXPECT_EQ(store_uninstaller(dir.path(), "Tovrel Uninstall.exe", dir / "source.exe"),
            setup_fail("desinstalador nao e um arquivo comum seguro"));
  // The source does not exist, so the copy fails on opening it. The rest of the message is the
  // system's own text, hence the test of the prefix alone.
  auto missing = store_uninstaller(dir / "other", "Tovrel Uninstall.exe", dir / "missing.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("nao foi possivel guardar o desinstalador: ")) << missing.error();
}

}  // namespace
}  // namespace norva::setup
