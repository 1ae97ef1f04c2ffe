/*
 * Runs the backup and restore pair against real registry keys and real files. Each test seeds an
 * earlier state, takes the backup, writes over it as an install would, restores, and compares. The
 * backup has to sit between seeding and overwriting, because the restore works only from what was
 * recorded then.
 */
#include "setup/src/setup_registration_backup.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "setup/src/setup_test_support.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;

// A key of its own per run, so processes sharing the registry (Wine) never meet.
class RegistrationBackup : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so config_ still redirects XDG_CONFIG_HOME while the
  // test's keys are deleted.
  ~RegistrationBackup() override { (void)platform::delete_registry_tree(root_); }

  // Declared before config_, whose initializer builds a path from it; destruction in reverse puts
  // the variable back before the folder object goes.
  TempDir dir_;
  ScopedVariable config_{"XDG_CONFIG_HOME", platform::path_to_utf8(dir_ / "config")};
  std::string root_ = "Software\\NorvaSetupBackupTest-" + platform::test::random_hex(8);
};

// What the install found comes back after it wrote over it: created keys and values go, replaced
// values return, values beside them stay.
TEST_F(RegistrationBackup, RegistryComesBackAsItWas) {
  const std::string entry = root_ + "\\Uninstall";
  const std::string scheme = root_ + "\\Classes\\tovrel";
  {
    auto key = platform::create_registry_key(entry);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("DisplayVersion", "0.1.1"));
    // 7 differs from the 1 written after the backup, so reading dword:7 at the end proves the old
    // number returned.
    ASSERT_TRUE(key->set_dword("NoModify", 7));
    ASSERT_TRUE(key->set_string("Foreign", "kept"));
  }
  // Covers both key states: entry exists with two of its three listed values, while scheme and its
  // subkeys do not exist yet. Foreign is left out of the list on purpose.
  const auto backup = back_up_registry({{entry, {"DisplayVersion", "NoModify", "UninstallString"}},
                                        {scheme, {""}},
                                        {scheme + "\\shell", {}},
                                        {scheme + "\\shell\\open\\command", {""}}});
  {
    auto key = platform::create_registry_key(entry);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("DisplayVersion", "0.1.2"));
    ASSERT_TRUE(key->set_dword("NoModify", 1));
    ASSERT_TRUE(key->set_string("UninstallString", "new"));
    ASSERT_TRUE(platform::create_registry_key(scheme)->set_string("", "URL:Tovrel"));
    ASSERT_TRUE(platform::create_registry_key(scheme + "\\shell\\open\\command")->set_string("", "run"));
  }
  restore_registry(backup);
  EXPECT_EQ(registry_text(entry, "DisplayVersion"), "0.1.1");
  EXPECT_EQ(registry_text(entry, "NoModify"), "dword:7");
  EXPECT_EQ(registry_text(entry, "UninstallString"), "<absent>");
  EXPECT_EQ(registry_text(entry, "Foreign"), "kept");
  EXPECT_EQ(platform::registry_key_exists(scheme), false);
  EXPECT_EQ(platform::registry_key_exists(root_ + "\\Classes"), true);  // not listed: left alone
}

TEST_F(RegistrationBackup, FilesComeBackAsTheyWere) {
  const fs::path earlier = dir_ / "earlier.lnk", created = dir_ / "created.lnk", folder = dir_ / "folder.lnk";
  write_file(earlier, "earlier");
  // A folder under a file's name exists but has no bytes to read, which must give unknown rather
  // than absent; absent would let the restore delete it.
  ASSERT_TRUE(platform::create_directories(folder));
  const FileBackup earlier_backup = back_up_file(earlier), created_backup = back_up_file(created),
                   folder_backup = back_up_file(folder);
  EXPECT_EQ(earlier_backup.state, PriorState::present);
  EXPECT_EQ(created_backup.state, PriorState::absent);
  EXPECT_EQ(folder_backup.state, PriorState::unknown);
  write_file(earlier, "replaced by the install");
  write_file(created, "made by the install");
  restore_file(earlier, earlier_backup);
  restore_file(created, created_backup);
  restore_file(folder, folder_backup);
  EXPECT_EQ(read_all(earlier), "earlier");
  EXPECT_FALSE(platform::symlink_status(created));
  EXPECT_TRUE(fs::is_directory(folder));  // what could not be read is not touched
}

}  // namespace
}  // namespace norva::setup
