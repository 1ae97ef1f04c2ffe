/*
 * Checks the folder layout at two levels. The first tests give application_folders_in fixed or
 * failed bases, so the layout and the empty result are checked without depending on the machine.
 * The later ones go through resolve_ambervoltic_app_dirs and the real lookup of the known folders.
 * The last one, built only off Windows, changes XDG_DATA_HOME for the whole process and so has to
 * put it back before it can stop early.
 */
#include "shared/src/application_folders.h"

#include <gtest/gtest.h>

#include "base/crypto/token.h"
#include "platform/folders.h"
#include "platform/fs.h"

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace norva::shared {
namespace {

namespace fs = std::filesystem;

// make_preferred turns "/" into "\" on Windows and changes nothing on Linux, so one literal serves
// both hosts.
fs::path native(const char* text) { return fs::path(text).make_preferred(); }

TEST(ApplicationFoldersTest, LayoutUnderLocalAndRoaming) {
  const base::Result<fs::path> local = native("C:/Users/u/AppData/Local");
  const base::Result<fs::path> roaming = native("C:/Users/u/AppData/Roaming");
  auto folders = application_folders_in(local, roaming, "Norva\\Norva Ambervoltic");
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->project_path, "Norva\\Norva Ambervoltic");

  struct Case {
    const char* field;
    // A pointer to member lets one loop read a different field for each row; the field's name is
    // printed when its row fails.
    fs::path ApplicationFolders::*member;
    const char* expected;
  };
  // cache, local_config and local_data must come out under Local, the others under Roaming.
  // preference expects the same path as config.
  const Case cases[] = {
      {"cache", &ApplicationFolders::cache, "C:/Users/u/AppData/Local/Norva/Norva Ambervoltic/cache"},
      {"config", &ApplicationFolders::config, "C:/Users/u/AppData/Roaming/Norva/Norva Ambervoltic/config"},
      {"local_config", &ApplicationFolders::local_config, "C:/Users/u/AppData/Local/Norva/Norva Ambervoltic/config"},
      {"data", &ApplicationFolders::data, "C:/Users/u/AppData/Roaming/Norva/Norva Ambervoltic/data"},
      {"local_data", &ApplicationFolders::local_data, "C:/Users/u/AppData/Local/Norva/Norva Ambervoltic/data"},
      {"preference", &ApplicationFolders::preference, "C:/Users/u/AppData/Roaming/Norva/Norva Ambervoltic/config"},
  };
  for (const Case& c : cases) EXPECT_EQ((*folders).*c.member, native(c.expected)) << c.field;
}

TEST(ApplicationFoldersTest, AbsentWhenEitherKnownFolderIsMissing) {
  const base::Result<fs::path> present = native("C:/Users/u/AppData/Local");
  // A failed result stands for a folder the system could not give. Its text plays no part in the
  // checks below, which look only at whether a value came back.
  const base::Result<fs::path> missing = base::fail("pasta pessoal do usuario desconhecida");
  // Roaming missing, local missing, then both: either failure alone must be enough to give
  // nothing.
  EXPECT_FALSE(application_folders_in(present, missing, "Norva\\Norva Ambervoltic").has_value());
  EXPECT_FALSE(application_folders_in(missing, present, "Norva\\Norva Ambervoltic").has_value());
  EXPECT_FALSE(application_folders_in(missing, missing, "Norva\\Norva Ambervoltic").has_value());
}

TEST(ApplicationFoldersTest, AmbervolticDirsUseTheKnownFolders) {
  // The expected value starts from the same known folders as the code under test, so the
  // comparison covers the built project path and not a fixed place on disk. In a build with
  // NORVA_TESTING, a non-empty NORVA_TEST_APPDATA would redirect only the resolving side and the
  // two would differ.
  auto expected = application_folders_in(platform::known_folder(platform::KnownFolder::local_app_data),
                                         platform::known_folder(platform::KnownFolder::roaming_app_data),
                                         "Norva\\Norva Ambervoltic");
  // Two empty optionals compare equal, so without this check the comparisons below could pass with
  // no folders at all.
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(resolve_ambervoltic_app_dirs("com", "Norva", "Norva"), expected);
  EXPECT_EQ(resolve_ambervoltic_app_dirs("", "Norva", "Norva"), expected);  // qualifier ignored
}

#ifndef _WIN32
// On Linux both known folders are the XDG data folder; pointed at a private folder here.
TEST(ApplicationFoldersTest, ResolvesUnderXdgDataHomeAndCreatesNothing) {
  // The generated name keeps this run apart from others that share the temporary folder.
  const fs::path home = fs::temp_directory_path() / base::new_prefixed_id("norva-folders");
  ASSERT_TRUE(platform::create_directories(home).has_value());
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. Unset and empty both become "".
  const std::string old = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  auto launcher = resolve_ambervoltic_app_dirs("", "Norva", "Norva");
  auto client = resolve_ambervoltic_app_dirs("", "Quillet", "Quillet Native");

  // The variable is restored before the assertions: a failing ASSERT leaves the test at once and
  // would keep the private folder in place for later tests. An empty old value is restored by
  // unsetting the variable.
  old.empty() ? ::unsetenv("XDG_DATA_HOME") : ::setenv("XDG_DATA_HOME", old.c_str(), 1);
  ASSERT_TRUE(launcher.has_value());
  ASSERT_TRUE(client.has_value());
  // Local and roaming are the same folder here, so local_data and config both appear directly
  // under home, and the backslash in the project path has become a folder level.
  EXPECT_EQ(launcher->local_data, home / "Norva" / "Norva Ambervoltic" / "data");
  EXPECT_EQ(client->project_path, "Quillet\\Quillet Native Ambervoltic");
  EXPECT_EQ(client->config, home / "Quillet" / "Quillet Native Ambervoltic" / "config");
  // The folder was created empty above, so it is still empty only if resolving made no folders.
  // This has to run before the tree is removed.
  EXPECT_TRUE(fs::is_empty(home));
  (void)platform::remove_tree(home);
}
#endif

}  // namespace
}  // namespace norva::shared
