/*
 * Tests reading a package manifest from disk and matching it against an artifact. The fixture
 * gives each test its own temporary folder, and a helper writes a manifest there, reads it back
 * and reduces the outcome to an error text, empty on success. The matching test needs no files and
 * changes one field at a time of a manifest known to match.
 */
#include "launcher/src/install/package_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGood =
    R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.4.0",)"
    R"("buildId":"b140","entrypoint":"bin/Quillet.exe"})";

// Swaps the first occurrence of `from`. A `from` that does not occur makes replace throw
// std::out_of_range, so a table row that no longer fits kGood fails loudly instead of testing the
// unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

class PackageManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / base::new_prefixed_id("norva-manifest");
    ASSERT_TRUE(platform::create_directories(dir_));
  }
  void TearDown() override { (void)platform::remove_tree(dir_); }

  // Leaves the written manifest in dir_, so a test can read it again after checking the error. A
  // later call replaces it.
  std::string read_error(const std::string& text) {
    EXPECT_TRUE(base::replace_file_atomically(dir_ / kPackageManifestName, text));
    auto read = read_package_manifest(dir_);
    return read ? "" : read.error().to_string();
  }

  fs::path dir_;
};

TEST_F(PackageManifestTest, ReadsObjectOrPositionalArray) {
  const PackageManifest expected{1, "norva-ambervoltic", "client", "1.4.0", "b140", "bin/Quillet.exe"};
  // The positional form lists its values in the order of the NORVA_RECORD fields, so reordering
  // those fields would break the array case.
  for (std::string text : {std::string(kGood), " \t\r\n" + std::string(kGood) + "\r\n",
                           std::string(R"([1,"norva-ambervoltic","client","1.4.0","b140","bin/Quillet.exe"])")}) {
    ASSERT_EQ(read_error(text), "") << text;
    EXPECT_EQ(*read_package_manifest(dir_), expected);
  }
}

TEST_F(PackageManifestTest, RefusalTable) {
  const std::string good = kGood;
  const std::string invalid = "manifesto interno invalido: ";
  const std::string size = "manifesto interno do pacote tem tamanho invalido";
  // Pads with blanks after the value up to exactly `bytes` bytes.
  auto padded = [&](size_t bytes) { return good + std::string(bytes - good.size(), ' '); };
  const struct {
    std::string text;
    std::string error;  // ending in ": " a prefix
  } cases[] = {
      {replaced(good, "}", R"(,"extra":1})"), invalid},
      {replaced(good, R"("component":"client",)", R"("component":"client","component":"client",)"), invalid},
      {replaced(good, R"(,"entrypoint":"bin/Quillet.exe")", ""), invalid},
      {good + "{}", invalid},
      {good + " x", invalid},
      {"\xEF\xBB\xBF" + good, invalid},
      {replaced(good, R"("schemaVersion":1)", R"("schemaVersion":1.0)"), invalid},
      {replaced(good, R"("schemaVersion":1)", R"("schemaVersion":1e0)"), invalid},
      {replaced(good, R"("schemaVersion":1)", R"("schemaVersion":-1)"), invalid},
      {replaced(good, R"("schemaVersion":1)", R"("schemaVersion":4294967296)"), invalid},
      {replaced(good, R"("version":"1.4.0")", R"("version":null)"), invalid},
      {replaced(good, R"("buildId")", R"("BuildId")"), invalid},
      {"", size},
      {padded(32769), size},
  };
  // A row ending in ": " stands for a parser refusal: the context must be followed by some detail,
  // whose wording is left open. The size refusals carry no detail and are compared whole.
  for (const auto& c : cases) {
    std::string error = read_error(c.text);
    if (c.error.ends_with(": "))
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << c.text << " -> " << error;
    else
      EXPECT_EQ(error, c.error) << c.text;
  }
  // The limit itself is allowed: 32768 bytes read well, while the table's 32769 are refused. The
  // blanks after the value count towards the size but not as content.
  EXPECT_EQ(read_error(padded(32768)), "");
  EXPECT_EQ(read_package_manifest(dir_)->schemaVersion, 1u);
  // The largest uint32_t is accepted; the table refuses 4294967296, one more.
  ASSERT_TRUE(read_error(replaced(good, R"("schemaVersion":1)", R"("schemaVersion":4294967295)")).empty());
}

TEST_F(PackageManifestTest, MissingOrDirectoryManifest) {
  auto missing = read_package_manifest(dir_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("pacote nao possui norva-package.json: "))
      << missing.error().to_string();
  // A folder with the manifest's name has a status, so it passes the missing check and is refused
  // as not being a regular file, with the size message.
  ASSERT_TRUE(platform::create_directories(dir_ / kPackageManifestName));
  EXPECT_EQ(read_package_manifest(dir_).error().to_string(), "manifesto interno do pacote tem tamanho invalido");
}

TEST(PackageManifestMatch, EveryFieldComparedExactly) {
  const UpdateArtifact artifact{"1.4.0", "b140", "https://cdn.norva.test/b.zip", std::string(64, 'a'), 10};
  const PackageManifest good{1, "norva-ambervoltic", "client", "1.4.0", "b140", "bin/Quillet.exe"};
  EXPECT_TRUE(check_manifest_matches_artifact(good, artifact, "client"));
  EXPECT_FALSE(check_manifest_matches_artifact(good, artifact, "launcher"));
  // Copies `good`, sets one field through its member pointer and returns the error text, empty
  // when the manifest still matches. `value` must have the field's own kind of type, hence the 2u
  // and the std::string wrappers at the calls.
  auto changed = [&](auto field, auto value) {
    PackageManifest m = good;
    m.*field = value;
    auto checked = check_manifest_matches_artifact(m, artifact, "client");
    return checked ? std::string() : checked.error().to_string();
  };
  const std::string mismatch = "manifesto interno nao corresponde ao artefato assinado";
  EXPECT_EQ(changed(&PackageManifest::schemaVersion, 2u), mismatch);
  EXPECT_EQ(changed(&PackageManifest::productId, std::string("Norva-Ambervoltic")), mismatch);
  EXPECT_EQ(changed(&PackageManifest::component, std::string("launcher")), mismatch);
  EXPECT_EQ(changed(&PackageManifest::version, std::string("1.4.0+b")), mismatch);
  EXPECT_EQ(changed(&PackageManifest::buildId, std::string("B140")), mismatch);
  EXPECT_EQ(changed(&PackageManifest::entrypoint, std::string("other.exe")), "");  // not compared
}

}  // namespace
}  // namespace norva::launcher
