#include "launcher/src/install/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/token.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return platform::path_from_utf8(NORVA_ZIP_FIXTURES_DIR) / name; }

uint64_t fixture_size(const std::string& name) { return fs::file_size(fixture(name)); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string relative_text(const fs::path& path, const fs::path& base) {
  std::string text = platform::path_to_utf8(path.lexically_relative(base));
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The staging folder sits a few levels down, so that a name that climbs out
// of it still lands inside the test's own folder, where the tree check sees it.
class ExtractionTest : public testing::Test {
 protected:
  virtual fs::path scratch_base() { return fs::temp_directory_path(); }

  void SetUp() override {
    root_ = scratch_base() / platform::path_from_utf8(base::new_prefixed_id("norva-extract"));
    ASSERT_TRUE(platform::create_directories(root_ / "a" / "b" / "c"));
    staging_ = root_ / "a" / "b" / "c" / "stage";
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  std::string extract(const std::string& name, std::optional<uint64_t> declared = std::nullopt) {
    auto done = extract_package(fixture(name), staging_, declared ? *declared : fixture_size(name));
    return done ? "" : done.error().to_string();
  }

  // Everything under the staging folder ("dir/" for folders), after checking
  // that nothing else exists in the test's folder and that no link exists.
  std::vector<std::string> staged_tree() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::string rel = relative_text(it->path(), root_);
      EXPECT_FALSE(it->is_symlink()) << rel;
      if (rel == "a" || rel == "a/b" || rel == "a/b/c" || rel == "a/b/c/stage") continue;
      if (!rel.starts_with("a/b/c/stage/")) {
        ADD_FAILURE() << "written outside the staging folder: " << rel;
        continue;
      }
      out.push_back(rel.substr(12) + (it->is_directory() ? "/" : ""));
    }
    EXPECT_FALSE(ec) << ec.message();
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string staged(const std::string& relative) { return read_file(staging_ / platform::path_from_utf8(relative)); }

  fs::path root_;
  fs::path staging_;
};

struct Case {
  const char* fixture;
  const char* error;  // empty: extracted; ending in ": " a prefix (an OS error follows)
  std::vector<std::string> tree;
};

void expect_error(const std::string& actual, const std::string& expected, const char* fixture) {
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(actual.starts_with(expected)) << fixture << ": " << actual;
  } else {
    EXPECT_EQ(actual, expected) << fixture;
  }
}

constexpr const char* kEscape = "pacote tentou escapar do diretorio versionado";
constexpr const char* kInvalidPath = "pacote contem caminho relativo invalido";
constexpr const char* kCollision = "pacote contem caminhos duplicados ou com colisao de caixa";
constexpr const char* kOverlap = "pacote ZIP possui entradas sobrepostas";
constexpr const char* kTooMany = "quantidade de arquivos do pacote excede o limite";

TEST_F(ExtractionTest, EachArchiveIsRefusedOrExtractedAsDecided) {
  const Case cases[] = {
      // Names that climb out, and names no Windows folder can hold as written.
      {"name-dotdot.zip", kEscape, {}},
      {"name-nested-dotdot.zip", kEscape, {}},
      {"name-nul.zip", kEscape, {}},
      {"name-unc.zip", kInvalidPath, {}},
      {"name-device.zip", kInvalidPath, {}},
      {"name-device-aux.zip", kInvalidPath, {}},
      {"name-stream.zip", kInvalidPath, {}},
      {"name-inner-drive.zip", kInvalidPath, {}},
      {"name-only-dot.zip", kInvalidPath, {}},
      {"name-only-slash.zip", kInvalidPath, {}},
      {"name-up-to-top.zip", kInvalidPath, {}},
      {"name-trailing-dot.zip", kInvalidPath, {}},
      {"name-trailing-blank.zip", kInvalidPath, {}},
      {"depth-33.zip", kInvalidPath, {}},
      // A drive, a root or a ".." inside is refused as written, not dropped.
      {"name-drive-relative.zip", kInvalidPath, {}},
      {"name-drive-root.zip", kInvalidPath, {}},
      {"name-drive-letter-name.zip", kInvalidPath, {}},
      {"name-parent-inside.zip", kInvalidPath, {}},
      {"name-absolute.zip", kInvalidPath, {}},
      // Separators: repeated, trailing, backslashes and "." pieces are one path.
      {"name-current.zip", "", {"a/", "a/b"}},
      {"name-backslashes.zip", "", {"sub/", "sub/file.txt"}},
      {"name-cp437.zip", "", {"caf\xC3\xA9.txt"}},
      {"name-bad-utf8.zip", "", {"bad\xEF\xBF\xBDname.txt"}},
      {"unicode-extra.zip",
       "",
       {"na\xC3\xAFve-\xC3\xBCn\xC3\xAF"
        "code.txt"}},
      {"unicode-extra-mismatch.zip",
       "pacote ZIP invalido: invalid Zip archive: Unicode path extra field does not match the entry name",
       {}},
      // Collisions stop at the second entry, after the first was written.
      {"collide-case.zip", kCollision, {"Readme.txt"}},
      {"collide-separators.zip", kCollision, {"a/", "a/b"}},
      {"collide-dot.zip", kCollision, {"a/", "a/b"}},
      {"collide-dir-file.zip", kCollision, {"dir/"}},
      {"collide-unicode.zip", kCollision, {"\xC3\x84rger.txt"}},
      {"collide-sigma.zip", kCollision, {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}},
      {"duplicate-name.zip", "", {"other.txt", "same.txt"}},
      {"file-then-child.zip", "nao foi possivel criar diretorio do pacote: ", {"a"}},
      {"reserved-receipt.zip", "nome reservado no pacote de origem", {}},
      {"reserved-receipt-case.zip", "nome reservado no pacote de origem", {}},
      {"reserved-receipt-folder.zip", "nome reservado no pacote de origem", {}},
      {"reserved-receipt-nested.zip", "", {"sub/", "sub/.norva-runtime.json"}},
      {"symlink.zip", "links simbolicos nao sao aceitos em pacotes Tovrel", {}},
      {"regular-mode.zip", "", {"dos.txt", "plain.txt"}},
      // What the reader refuses.
      {"not-a-zip.zip", "pacote ZIP invalido: invalid Zip archive: end of central directory record not found", {}},
      {"encrypted.zip", "entrada ZIP invalida: unsupported Zip archive: Password required to decrypt file", {}},
      {"aes.zip", "entrada ZIP invalida: provided password is incorrect", {}},
      {"bzip2.zip", "entrada ZIP invalida: compression method not supported: 12", {}},
      // Data ranges.
      {"touching.zip", kOverlap, {}},
      {"overlapping.zip", kOverlap, {}},
      {"shared-empty.zip", "", {"dir/", "empty-a.txt", "empty-b.txt"}},
      {"bad-local-header.zip",
       "nao foi possivel validar sobreposicoes ZIP: invalid Zip archive: local file header not found",
       {}},
      {"end-overflow.zip",
       "nao foi possivel validar sobreposicoes ZIP: invalid Zip archive: entry data ends past the largest file offset",
       {}},
      // Content checks.
      {"crc-mismatch.zip", "extracao do pacote falhou: Invalid checksum", {"bad.txt"}},
      {"longer-deflate.zip", "extracao do pacote falhou: entry data longer than its declared size", {"long.bin"}},
      {"longer-stored.zip", "extracao do pacote falhou: entry data longer than its declared size", {"long.bin"}},
      {"shorter-deflate.zip", "extracao do pacote falhou: entry data shorter than its declared size", {"short.bin"}},
      {"corrupt-deflate.zip", "extracao do pacote falhou: corrupt deflate stream", {"bad.bin"}},
      {"truncated-deflate.zip", "extracao do pacote falhou: corrupt deflate stream", {"cut.bin"}},
      // Sizes and counts.
      {"size-overflow.zip", "tamanho expandido excedeu o limite", {"a.txt"}},
      {"empty.zip", kTooMany, {}},
      {"count-20001.zip", kTooMany, {}},
      {"zip64.zip", "", {"big-fields.txt", "plain.txt"}},
      {"commented.zip", "", {"c.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    expect_error(extract(c.fixture), c.error, c.fixture);
    EXPECT_EQ(staged_tree(), c.tree);
    TearDown();
    SetUp();
  }
}

TEST_F(ExtractionTest, ExtractedContent) {
  ASSERT_EQ(extract("duplicate-name.zip"), "");
  EXPECT_EQ(staged("same.txt"), "second");  // the later record of a repeated name
  TearDown();
  SetUp();
  ASSERT_EQ(extract("crc-mismatch.zip"), "extracao do pacote falhou: Invalid checksum");
  EXPECT_EQ(staged("bad.txt").size(), 1024u);  // written out whole before the check fails
  TearDown();
  SetUp();
  extract("longer-deflate.zip");
  EXPECT_EQ(staged("long.bin").size(), 19999u);  // never past the declared size
  TearDown();
  SetUp();
  ASSERT_EQ(extract("depth-32.zip"), "");
  std::string deep;
  for (int i = 0; i < 31; ++i) deep += "p/";
  EXPECT_EQ(staged(deep + "f.txt"), "deep");
}

TEST_F(ExtractionTest, ExpansionBudgetCountsUpToItsLimitInclusive) {
  // A declared package size of 0 leaves the 64 MiB base: two entries of
  // 32 MiB fit exactly; one byte more fails at the second entry.
  EXPECT_EQ(extract("budget-exact.zip", 0), "");
  EXPECT_EQ(staged_tree(), (std::vector<std::string>{"a.bin", "b.bin"}));
  TearDown();
  SetUp();
  EXPECT_EQ(extract("budget-over.zip", 0), "pacote excede o limite de expansao");
  EXPECT_EQ(staged_tree(), (std::vector<std::string>{"a.bin"}));
  EXPECT_EQ(fs::file_size(staging_ / "a.bin"), 32u << 20);
  TearDown();
  SetUp();
  EXPECT_EQ(extract("budget-over.zip", 1), "");  // 64 x 1 byte more of budget
}

// Removing 20,000 folders from a disk mounted with discard takes minutes; a
// memory file system, where there is one, takes seconds. Under Wine the
// host's /dev/shm is reached through drive Z:.
class LargeExtractionTest : public ExtractionTest {
 protected:
  fs::path scratch_base() override {
#ifdef _WIN32
    const char* memory = "Z:\\dev\\shm";
#else
    const char* memory = "/dev/shm";
#endif
    std::error_code ec;
    if (fs::is_directory(memory, ec)) return memory;
    return fs::temp_directory_path();
  }
};

TEST_F(LargeExtractionTest, TreeLimitsCountFoldersTheNamesImply) {
  // The count is portable code; making 20,000 real folders takes a minute under Wine and shows
  // nothing the other extraction tests do not, so the accepted boundary runs on Linux only.
#ifndef _WIN32
  EXPECT_EQ(extract("count-20000.zip"), "");
  EXPECT_EQ(staged_tree().size(), 20000u);
  TearDown();
  SetUp();
#endif
  // 20,000 names, but "deep/file.txt" adds the folder "deep" as well: refused
  // before anything is written.
  EXPECT_EQ(extract("tree-20001.zip"), kTooMany);
  EXPECT_EQ(staged_tree(), std::vector<std::string>{});
}

TEST_F(ExtractionTest, StagingFolderMustBeNewAndPackageReadable) {
  ASSERT_TRUE(platform::create_directories(staging_));
  { std::ofstream(staging_ / "marker") << "kept"; }
  expect_error(extract("package.zip"), "nao foi possivel criar staging isolado: ", "existing");
  EXPECT_EQ(staged_tree(), (std::vector<std::string>{"marker"}));

  auto orphan = extract_package(fixture("package.zip"), root_ / "missing" / "stage", 1);
  ASSERT_FALSE(orphan);
  expect_error(orphan.error().to_string(), "nao foi possivel criar staging isolado: ", "missing parent");

  (void)platform::remove_tree(staging_);
  auto absent = extract_package(root_ / "absent.zip", staging_, 1);
  ASSERT_FALSE(absent);
  expect_error(absent.error().to_string(), "nao foi possivel abrir pacote: ", "absent");
}

#ifndef _WIN32
// The installed files are exactly what an independent unzip makes of the package.
TEST_F(ExtractionTest, InstalledBytesEqualUnzip) {
  for (const char* name : {"package.zip", "package-stored.zip"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(extract(name), "");
    fs::path reference = root_ / "reference";
    std::string command = "unzip -qq \"" + fixture(name).string() + "\" -d \"" + reference.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, std::string> ours;
    std::map<std::string, std::string> theirs;
    for (const auto& e : fs::recursive_directory_iterator(staging_))
      ours[relative_text(e.path(), staging_)] = e.is_directory() ? "<dir>" : read_file(e.path());
    for (const auto& e : fs::recursive_directory_iterator(reference))
      theirs[relative_text(e.path(), reference)] = e.is_directory() ? "<dir>" : read_file(e.path());
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == theirs);
    TearDown();
    SetUp();
  }
}
#endif

}  // namespace
}  // namespace norva::launcher
