/*
 * Runs real installs in a temporary folder, with the download replaced by a copy of a fixture
 * package, and judges them by what is left on disk. The fixture class remembers the path given to
 * the last fetch and the content hash of the last success, from which tests derive the token and
 * compare inventories. Most failure tests first install a good build, then check that the failed
 * attempt left that build alone and removed its own download and staging folder. Storage faults
 * are injected through scoped hooks in the platform layer.
 */
#include "launcher/src/install/install_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/token.h"
#include "launcher/src/install/runtime_inventory.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return platform::path_from_utf8(NORVA_ZIP_FIXTURES_DIR) / name; }

// Binary mode keeps line endings untranslated, so the comparison is byte for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every folder and file under `dir` by forward-slash relative path; files
// with their bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // A map sorted by path makes two trees comparable whatever order the directory iterator visits
  // them in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = platform::path_to_utf8(e.path().lexically_relative(dir));
    // Windows separators become slashes, so the keys are the same on each platform.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

// Sorted, because the listing order is not fixed. Dot-names are included, so a leftover staging
// folder shows up. A folder that cannot be listed gives an empty list.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  auto entries = platform::list_directory(dir);
  if (entries)
    for (const auto& e : *entries) out.push_back(platform::path_to_utf8(e.name));
  std::sort(out.begin(), out.end());
  return out;
}

// The size is the fixture's real one, since extraction is given that number. The default id is the
// one named by the plain package's manifest, so passing another id is enough to cause a mismatch.
UpdateArtifact artifact_for(const std::string& package, std::string build_id = "b140") {
  return {"1.4.0", std::move(build_id), "https://cdn.norva.test/b140.zip", std::string(64, '0'),
          fs::file_size(fixture(package))};
}

class InstallBuildTest : public ::testing::Test {
 protected:
  // Only the path is chosen here; the install itself creates the folders, which lets a test check
  // that a refusal created nothing. The extra parent level gives tests room beside the root, and
  // TearDown removes it whole.
  void SetUp() override { root_ = fs::temp_directory_path() / base::new_prefixed_id("norva-install") / "app"; }
  void TearDown() override { (void)platform::remove_tree(root_.parent_path()); }

  // The download stand-in copies a fixture package to where the download
  // would write, and remembers that path.
  base::Result<InstalledBuild> install(const std::string& package, const UpdateArtifact& artifact) {
    auto installed = install_fetched_build(root_, artifact, [&](const fs::path& destination) -> base::Result<void> {
      // Recorded before the copy, so the path is known even when a later step of the install
      // fails.
      fetched_to_ = destination;
      EXPECT_FALSE(fs::exists(destination));
      fs::copy_file(fixture(package), destination);
      return {};
    });
    // A failed install leaves content_sha256_ at its earlier value.
    if (!installed) return std::unexpected(std::move(installed.error()));
    content_sha256_ = installed->contentSha256;
    return installed->build;
  }
  base::Result<InstalledBuild> install(const std::string& package) { return install(package, artifact_for(package)); }

  // Turns stage_x.zip.part into stage_x. It needs an earlier install that got as far as the fetch,
  // since an empty path has no suffix to cut.
  std::string token() const {
    std::string file = platform::path_to_utf8(fetched_to_.filename());
    return file.substr(0, file.size() - std::string(".zip.part").size());
  }

  fs::path root_;
  fs::path fetched_to_;
  std::string content_sha256_;
};

TEST_F(InstallBuildTest, InstalledBuildHoldsExactlyThePackageBytes) {
  auto installed = install("install-plain.zip");
  ASSERT_TRUE(installed) << installed.error().to_string();
  EXPECT_EQ(*installed, (InstalledBuild{"1.4.0", "b140", "versions/b140", "bin/Quillet.exe"}));
  EXPECT_EQ(fetched_to_.parent_path(), root_ / "downloads");
  EXPECT_TRUE(token().starts_with("stage_")) << token();
  EXPECT_EQ(names(root_ / "downloads"), std::vector<std::string>{});
  // The single name shows that the staging folder was renamed, not copied, and that no repair
  // folder was made.
  EXPECT_EQ(names(root_ / "versions"), std::vector<std::string>{"b140"});

  // python's zipfile unpacked the same package at build time.
  auto installed_tree = tree(root_ / "versions" / "b140");
  // The count takes in folders as well as files, and keeps the comparisons below from passing on
  // two empty trees.
  EXPECT_EQ(installed_tree.size(), 8u);
  // What the install recorded as it wrote is what a walk of the folder finds, folders included.
  auto walked = inventory_tree(root_ / "versions" / "b140", InventoryMode::package);
  ASSERT_TRUE(walked) << walked.error().to_string();
  EXPECT_EQ(content_sha256_, inventory_sha256_hex(*walked));
  // Compared inside EXPECT_TRUE, so a mismatch does not print the contents of whole files.
  EXPECT_TRUE(installed_tree == tree(fixture("install-plain.unpacked")));
#ifndef _WIN32
  // A second, independent unpacker checks the result. Its output goes beside the root, where
  // TearDown still removes it.
  fs::path unzipped = root_.parent_path() / "unzipped";
  std::string command = "unzip -qq \"" + fixture("install-plain.zip").string() + "\" -d \"" + unzipped.string() + "\"";
  // Asserted, because without a finished unzip the comparison below would mean nothing.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(installed_tree == tree(unzipped));
#endif
}

TEST_F(InstallBuildTest, ExistingBuildFolderOrFileGetsARepairFolderAndIsLeftAlone) {
  ASSERT_TRUE(install("install-plain.zip"));
  // The package holds no such file, so the marker would vanish or change if the folder were
  // replaced or written anew.
  std::ofstream(root_ / "versions" / "b140" / "marker") << "old";
  auto repaired = install("install-backslash.zip");
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  // One token names the partial download and the repair folder.
  EXPECT_EQ(repaired->relativeDir, "versions/repair-" + token());
  EXPECT_EQ(repaired->entrypoint, "bin\\Quillet.exe");  // as written in the manifest
  EXPECT_EQ(read_file(root_ / "versions" / "b140" / "marker"), "old");
  // The entrypoint keeps its backslash as text, yet the file must lie in a real bin folder on each
  // platform.
  EXPECT_TRUE(fs::is_regular_file(root_ / "versions" / ("repair-" + token()) / "bin" / "Quillet.exe"));

  // Here the manifest check fails before an activation name is chosen, so the file at that name
  // must stay as it is.
  std::ofstream(root_ / "versions" / "b2") << "a file of that name";
  auto beside_file = install("install-plain.zip", artifact_for("install-plain.zip", "b2"));
  ASSERT_FALSE(beside_file);  // the manifest names b140
  EXPECT_EQ(beside_file.error().to_string(), "manifesto interno nao corresponde ao artefato assinado");
  EXPECT_EQ(read_file(root_ / "versions" / "b2"), "a file of that name");
}

TEST_F(InstallBuildTest, FailuresLeaveNeitherDownloadNorStaging) {
  // With b140 in place, each case below must end with exactly that one name in versions.
  ASSERT_TRUE(install("install-plain.zip"));
  // The error is matched as a prefix, because some messages go on with the detail of their cause.
  const struct {
    const char* package;
    const char* build_id;
    const char* error;
  } cases[] = {
      {"install-entry-empty.zip", "b140", "entrypoint do pacote nao e um caminho relativo seguro"},
      {"install-entry-dotdot.zip", "b140", "entrypoint do pacote nao e um caminho relativo seguro"},
      {"install-entry-drive.zip", "b140", "entrypoint do pacote nao e um caminho relativo seguro"},
      {"install-entry-dir.zip", "b140", "entrypoint declarado nao existe no pacote"},
      {"install-entry-absent.zip", "b140", "entrypoint declarado nao existe no pacote"},
      {"install-no-manifest.zip", "b140", "pacote nao possui norva-package.json: "},
      {"install-plain.zip", "b141", "manifesto interno nao corresponde ao artefato assinado"},
      {"name-dotdot.zip", "b140", "pacote tentou escapar do diretorio versionado"},
      {"crc-mismatch.zip", "b140", "extracao do pacote falhou: Invalid checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    auto failed = install(c.package, artifact_for(c.package, c.build_id));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with(c.error)) << failed.error().to_string();
    EXPECT_EQ(names(root_ / "downloads"), std::vector<std::string>{});
    EXPECT_EQ(names(root_ / "versions"), std::vector<std::string>{"b140"});
  }

  // The download's own error comes back unchanged, its partial file removed.
  auto refused = install_fetched_build(root_, artifact_for("install-plain.zip"), [](const fs::path& destination) {
    // The callback leaves its partial file behind on purpose, so its absence afterwards shows that
    // the install removes it, not the fetch.
    std::ofstream(destination) << "partial";
    return base::Result<void>(base::fail("SHA-256 do download nao confere"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "SHA-256 do download nao confere");
  EXPECT_EQ(names(root_ / "downloads"), std::vector<std::string>{});
  EXPECT_EQ(names(root_ / "versions"), std::vector<std::string>{"b140"});
}

// A storage fault while unpacking or at the activating rename: the error names
// the step, the installed build keeps its bytes, and neither the partial
// download nor the staging folder nor a half-made build folder is left.
TEST_F(InstallBuildTest, StorageFaultsLeaveTheInstalledBuildAndNothingElse) {
  using platform::faults::FaultPoint;
  ASSERT_TRUE(install("install-plain.zip"));
  std::ofstream(root_ / "versions" / "b140" / "marker") << "old";
  // Taken after the marker is written, so the comparison covers the marker as well as the
  // package's files.
  const auto before = tree(root_ / "versions" / "b140");
  // nth selects which call at that point fails. Failing the third write rather than the first lets
  // earlier writes through, so cleanup has to deal with a partly filled staging folder.
  const struct {
    FaultPoint point;
    int nth;
    const char* context;
  } cases[] = {
      {FaultPoint::write, 1, "extracao do pacote falhou: "},
      {FaultPoint::write, 3, "extracao do pacote falhou: "},
      {FaultPoint::flush, 1, "nao foi possivel sincronizar arquivo extraido: "},
      {FaultPoint::move, 1, "nao foi possivel ativar diretorio versionado: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context + std::to_string(c.nth));
    // Declared outside the block so that the hook is gone before the checks, which list folders
    // through the same platform layer.
    base::Result<InstalledBuild> failed;
    {
      platform::faults::ScopedFaultHook hook(
          platform::faults::fail_nth(c.point, c.nth, {28, base::OsErrorKind::disk_full, "No space left on device"}));
      failed = install("install-plain.zip");
    }
    ASSERT_FALSE(failed);
    // Searched for anywhere in the message, because storage errors pass through a classifier and
    // this text need not come first.
    EXPECT_NE(failed.error().to_string().find(std::string(c.context) + "No space left on device"), std::string::npos)
        << failed.error().to_string();
    EXPECT_EQ(names(root_ / "downloads"), std::vector<std::string>{});
    // b140 is taken, so in the move case the failed rename was aimed at a repair name, which must
    // not appear here.
    EXPECT_EQ(names(root_ / "versions"), std::vector<std::string>{"b140"});
    EXPECT_TRUE(tree(root_ / "versions" / "b140") == before);
  }
}

TEST_F(InstallBuildTest, UnsafeBuildIdIsRefusedBeforeAnythingIsCreated) {
  // The ids cover a parent step, a reserved Windows device name, a trailing dot, a leading dot, a
  // separator and a drive prefix.
  for (const char* build_id : {"../b140", "con", "b140.", ".b140", "a/b", "C:b140"}) {
    SCOPED_TRACE(build_id);
    bool fetched = false;
    // This fetch would succeed, so the refusal can only come from the install's own checks.
    auto refused = install_fetched_build(root_, artifact_for("install-plain.zip", build_id), [&](const fs::path&) {
      fetched = true;
      return base::Result<void>();
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "buildId do artefato invalido");
    EXPECT_FALSE(fetched);
    // Even the root is absent, which shows that the id is checked ahead of the first folder
    // creation.
    EXPECT_FALSE(fs::exists(root_));
  }
}

TEST_F(InstallBuildTest, StorageFailuresNameTheirStep) {
  // The system refuses the folder (a file left at its name would give way to it).
  base::Result<InstalledBuild> refused;
  {
    // The fault is tied to one path, so creating downloads, which comes first, still works.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_at(
        platform::faults::FaultPoint::create, root_ / "versions", {5, base::OsErrorKind::other, "I/O error"}));
    refused = install("install-plain.zip");
  }
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("nao foi possivel criar versions: "), std::string::npos)
      << refused.error().to_string();
  // downloads exists and no fetch path was recorded, which places the failure between making the
  // first folder and starting the download.
  EXPECT_TRUE(fs::is_directory(root_ / "downloads"));
  EXPECT_TRUE(fetched_to_.empty());
}

}  // namespace
}  // namespace norva::launcher
