/*
 * Runs adoption and the clean-up of build folders on a real folder tree under the system's
 * temporary folder. Adoption turns a folder under "versions" into an InstalledBuild, and the
 * clean-up later decides by that build's folder name what to keep, so the tests check that both
 * agree on spelling, case and slashes. The clean-up is called directly and also through a
 * LauncherState, whose active, last good, pending and rolled-back builds name the folders that
 * stay.
 */
#include "launcher/src/install/adoption.h"

#include <gtest/gtest.h>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "launcher/src/install/old_versions.h"
#include "platform/file.h"
#include "platform/file_names.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

// RefusalTable edits this text by position: offset 17 is the schema number, and the first "client"
// is the component. Reordering fields or adding spaces would break those edits.
const char* kManifest =
    R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.4.0",)"
    R"("buildId":"b140","entrypoint":"bin/Quillet.exe"})";

class AdoptionTest : public testing::Test {
 protected:
  // Only picks a new name; the folder appears with the first write, so a test can begin with no
  // "versions" at all.
  void SetUp() override { root_ = fs::temp_directory_path() / base::new_prefixed_id("norva-adopt"); }
  void TearDown() override { (void)platform::remove_tree(root_); }

  // A failed ASSERT here leaves only this helper, not the test that called it.
  void write(const fs::path& relative, std::string_view bytes) {
    ASSERT_TRUE(platform::create_directories((root_ / relative).parent_path()));
    ASSERT_TRUE(base::replace_file_atomically(root_ / relative, bytes));
  }
  // The executable is written whatever the manifest says, so a manifest with another entrypoint is
  // refused for that entry alone.
  void package(const std::string& dir, std::string_view manifest = kManifest) {
    write(fs::path(dir) / "norva-package.json", manifest);
    write(fs::path(dir) / "bin" / "Quillet.exe", "MZ");
  }
  // "accepted" matches none of the expected messages, so a wrongly adopted folder fails the
  // comparison.
  std::string adopt_error(std::string_view dir) {
    auto r = adopt_preinstalled_package(root_, dir);
    return r ? "accepted" : r.error().to_string();
  }
  // Needs an existing "versions" folder. Files and links are listed too, and the names are sorted
  // because directory order is not fixed.
  std::vector<std::string> version_folders() {
    std::vector<std::string> names;
    auto entries = platform::list_directory(root_ / "versions");
    for (const auto& e : *entries) names.push_back(e.name.string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
};

TEST_F(AdoptionTest, AdoptsWithForwardSlashesAndManifestValues) {
  package("versions/abc");
  for (std::string_view dir : {"versions/abc", "versions\\abc"}) {
    auto build = adopt_preinstalled_package(root_, dir);
    ASSERT_TRUE(build) << build.error().to_string();
    EXPECT_EQ(*build, (InstalledBuild{"1.4.0", "b140", "versions/abc", "bin/Quillet.exe"}));
  }
  // The stored path is rebuilt from the folder name, so backslashes and a trailing separator never
  // reach the state.
  EXPECT_EQ(adopt_preinstalled_package(root_, "versions\\abc\\")->relativeDir, "versions/abc");
}

// The journal must name the folder as "versions" lists it: another spelling
// that the file system still opens (other case, short name) is refused, or the
// clean-up would not recognise the active build's folder.
TEST_F(AdoptionTest, OnlyTheListedSpellingIsAdopted) {
  package("versions/abc");
  for (std::string_view dir : {"versions/ABC", "versions/Abc", "versions\\aBC\\"}) {
    SCOPED_TRACE(dir);
    std::string error = adopt_error(dir);
    // Where case is ignored, the manifest opens under the wrong spelling and the exact listing is
    // what refuses it. Elsewhere "versions/ABC" does not exist, and reading the manifest fails
    // first.
    if (platform::kFileNamesIgnoreCase) {
      // "versions/" is 9 characters long, so the 3 from offset 9 are the spelling asked for, such
      // as "ABC".
      EXPECT_EQ(error, "diretorio versionado difere do nome da pasta em versions: " + std::string(dir.substr(9, 3)));
    } else {
      EXPECT_TRUE(error.starts_with("pacote nao possui norva-package.json: ")) << error;
    }
  }
  EXPECT_EQ(version_folders(), std::vector<std::string>{"abc"});
}

// The clean-up compares names as the file system does: on Windows a state
// naming "versions/ABC" keeps the folder "abc".
TEST_F(AdoptionTest, CleanupKeepsTheFolderTheFileSystemTakesForAKeptName) {
  write("versions/abc/f", "x");
  write("versions/other/f", "x");
  LauncherState state;
  state.installationId = "install_x";
  state.active = InstalledBuild{"1", "b", "versions/ABC", "q.exe"};
  state.lastGood = state.active;
  remove_old_versions(root_, state);
  if (platform::kFileNamesIgnoreCase) {
    EXPECT_EQ(version_folders(), std::vector<std::string>{"abc"});
  } else {
    // Here "ABC" names no existing folder, so neither "abc" nor "other" is referenced and both go.
    EXPECT_EQ(version_folders(), std::vector<std::string>{});
  }
  // A kept name never spares a folder of another name.
  write("versions/abc/f", "x");
  // "abcd" begins with the kept name, which shows that whole names are compared and not prefixes.
  write("versions/abcd/f", "x");
  VersionCleanup cleanup = remove_unreferenced_versions(root_, {"ABC"});
  const std::vector<std::string> removed = platform::kFileNamesIgnoreCase ? std::vector<std::string>{"abcd"}
                                                                         : std::vector<std::string>{"abc", "abcd"};
  EXPECT_EQ(cleanup.removed, removed);
  EXPECT_EQ(version_folders().size(), platform::kFileNamesIgnoreCase ? 1u : 0u);
}

// The shape of the path is checked before any file is read: "versions/abc/deeper" holds a valid
// package and is still refused. An entrypoint is refused when it climbs out of the package with
// ".." and also when it names the folder "bin" instead of a file.
TEST_F(AdoptionTest, RefusalTable) {
  package("versions/abc");
  package("versions/launcher", std::string(kManifest).replace(std::string(kManifest).find("client"), 6, "launcher"));
  package("versions/schema2", std::string(kManifest).replace(17, 1, "2"));
  package("versions/dotdot", std::string(kManifest).replace(std::string(kManifest).find("bin/Quillet.exe"), 15,
                                                            "..\\\\client.exe"));
  package("versions/folder", std::string(kManifest).replace(std::string(kManifest).find("bin/Quillet.exe"), 15, "bin"));
  package("versions/abc/deeper");
  ASSERT_TRUE(platform::create_directories(root_ / "versions" / "empty"));
  const std::string unsafe = "diretorio versionado nao e um caminho relativo seguro";
  const std::string foreign = "pacote preinstalado nao pertence ao cliente Tovrel";
  const std::string entry = "entrypoint do pacote preinstalado e invalido";
  struct Case {
    const char* dir;
    std::string error_start;
  } cases[] = {
      {"", unsafe},
      {"../abc", unsafe},
      {"/abc", unsafe},
      {"C:\\abc", unsafe},
      {"versions", unsafe},
      {"other/abc", unsafe},
      {"versions/abc/deeper", unsafe},  // only one folder directly under versions
      {"versions/empty", "pacote nao possui norva-package.json: "},
      {"versions/launcher", foreign},
      {"versions/schema2", foreign},
      {"versions/dotdot", entry},
      {"versions/folder", entry},
  };
  // Only the start is compared, because the message for a missing manifest goes on with a detail
  // that may vary.
  for (const auto& c : cases) EXPECT_TRUE(adopt_error(c.dir).starts_with(c.error_start)) << c.dir << ": " << adopt_error(c.dir);
}

TEST_F(AdoptionTest, CleanupRemovesOnlyUnreferencedPlainFolders) {
  EXPECT_TRUE(remove_unreferenced_versions(root_, {"abc"}).removed.empty());  // no versions folder
#ifdef _WIN32
  // Windows folder names ignore case: "ABC" would be the folder "abc" itself.
  const std::vector<std::string> unreferenced = {".stage_x"};
#else
  // Already in byte order, "." before "A", as the clean-up sorts its report; the two lists are
  // compared directly.
  const std::vector<std::string> unreferenced = {".stage_x", "ABC"};
#endif
  write("versions/abc/f", "x");
  for (const std::string& dir : unreferenced) write(fs::path("versions") / dir / "f", "x");
  write("versions/notes.txt", "n");
  write("outside/keep.txt", "k");
  std::error_code ec;
  // Making a link may be refused by the system. The error code overload keeps that from throwing,
  // and the rest of the test then runs without the link.
  fs::create_directory_symlink(root_ / "outside", root_ / "versions" / "link", ec);
  bool have_link = !ec;

  // An empty keep set deletes nothing instead of everything, so a caller that knows of no build
  // cannot wipe the folder.
  VersionCleanup none = remove_unreferenced_versions(root_, {});
  EXPECT_TRUE(none.removed.empty() && none.failed.empty());

  VersionCleanup cleanup = remove_unreferenced_versions(root_, {"abc"});
  EXPECT_EQ(cleanup.removed, unreferenced);
  EXPECT_TRUE(cleanup.failed.empty());
  std::vector<std::string> left = {"abc", "notes.txt"};
  if (have_link) left.push_back("link");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(version_folders(), left);
  // Had the clean-up followed the link, this file would be gone.
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep.txt"));
}

TEST_F(AdoptionTest, OldVersionsKeepEveryBuildTheStateNames) {
  // The path serves as the build id too; only its last part decides which folder is kept.
  auto b = [](const char* dir) { return InstalledBuild{"1", dir, dir, "q.exe"}; };
  for (const char* dir : {"a", "b", "c", "d", "e"}) write(fs::path("versions") / dir / "f", "x");
  LauncherState state;
  state.installationId = "install_x";
  remove_old_versions(root_, state);  // no active build: nothing touched
  EXPECT_EQ(version_folders().size(), 5u);

  state.active = b("versions/a");
  state.lastGood = b("versions/b/");
  // "c" is named only here, so it survives through the pending activation alone. The trailing
  // slash of "versions/b/" and the backslash in "versions\c" must both reduce to the bare name, or
  // those folders would be deleted with "d" and "e".
  state.pending = PendingActivation{b("versions/a"), b("versions\\c"), "boot_x", std::nullopt, std::nullopt};
  EXPECT_EQ(referenced_version_folders(state), (std::set<std::string>{"a", "b", "c"}));
  remove_old_versions(root_, state);
  EXPECT_EQ(version_folders(), (std::vector<std::string>{"a", "b", "c"}));
}

// After a first build was rolled back to nothing, the state names its copy: that copy is the one
// folder that stays, and it goes too before another copy would be installed.
TEST_F(AdoptionTest, OldVersionsWithoutAnActiveBuildKeepOnlyTheCopyOfARolledBackFirstBuild) {
  for (const char* dir : {"b100", "repair-stage_x", ".stage_y", "preinstalled"})
    write(fs::path("versions") / dir / "f", "x");
  LauncherState state;
  state.installationId = "install_x";
  // The build id is "b100" but the copy lies in "repair-stage_x". The folder called "b100" is
  // therefore not the copy and is deleted below.
  const InstalledBuild kept{"1.0.0", "b100", "versions/repair-stage_x", "q.exe"};
  state.lastRollback = RolledBackActivation{kept, InstalledBuild{"0.9.0", "b090", "versions/b090", "q.exe"},
                                            std::nullopt, 0, std::nullopt};
  remove_old_versions(root_, state);
  EXPECT_EQ(version_folders().size(), 4u) << "the rollback had a build to go back to: it keeps no copy";

  // Without a previous build the rollback ended at nothing, and this is what allows the clean-up
  // to run with no active build.
  state.lastRollback->previous.reset();
  remove_old_versions(root_, state);
  EXPECT_EQ(version_folders(), std::vector<std::string>{"repair-stage_x"});

  remove_kept_first_build(root_, state);
  EXPECT_TRUE(version_folders().empty());
  remove_kept_first_build(root_, state);  // nothing left to delete
  EXPECT_TRUE(version_folders().empty());

  // A link planted at "versions" is not ours: nothing behind it is deleted.
  write("elsewhere/repair-stage_x/f", "x");
  // The real folder has to go first, so that the link can take its name.
  fs::remove_all(root_ / "versions");
  std::error_code ec;
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "versions", ec);
  if (ec) return;  // this system makes no folder links
  // The folder behind the link has the very name the state gives, so only the check on "versions"
  // itself keeps it from being deleted.
  remove_kept_first_build(root_, state);
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "repair-stage_x" / "f"));
}

}  // namespace
}  // namespace norva::launcher
