/*
 * Tests the language choice from the inside out: the parsing of a locale name, then the order of
 * preference, locale and English with both inputs passed in, then resolve_language with its real
 * lookups. The middle level writes real files into a private folder made for each case. The last
 * level redirects the application-data folder through an environment variable, so it needs the
 * library built with NORVA_TESTING. Helper classes remove the folders and restore the variables
 * when a case or test ends.
 */
#include "shared/src/language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::shared {
namespace {

namespace fs = std::filesystem;

constexpr auto kPt = Language::portuguese;
constexpr auto kEn = Language::english;
constexpr auto kEs = Language::spanish;

TEST(LanguageTest, LanguageFromLocale) {
  struct Case {
    const char* locale;
    std::optional<Language> expected;
  };
  // The rows cover region suffixes, both separators, letter case and surrounding white space.
  // "ptx", "p" and "-pt" show that the part before the separator must match completely, neither as
  // a prefix nor further along.
  const Case cases[] = {
      {"pt-BR", kPt},
      {"es-419", kEs},
      {"en-GB", kEn},
      {"de-DE", std::nullopt},
      {"zh-Hans-CN", std::nullopt},
      {"", std::nullopt},
      {"PT_br", kPt},
      {"pt", kPt},
      {"en_US", kEn},
      {" es ", kEs},
      {"\xE3\x80\x80pt-PT\t", kPt},  // U+3000 and a tab
      {"ptx", std::nullopt},
      {"p", std::nullopt},
      {"-pt", std::nullopt},
      {"pt_", kPt},
      {"\xC3\x89S", std::nullopt},  // a non-ASCII capital is not lowered
  };
  // The quotes in the failure text make leading and trailing blanks visible.
  for (const Case& c : cases) EXPECT_EQ(language_from_locale(c.locale), c.expected) << '"' << c.locale << '"';
}

// A private folder that plays the client's config folder.
class ClientConfig {
 public:
  ClientConfig() : path_(fs::temp_directory_path() / base::new_prefixed_id("norva-language")) {
    // EXPECT is used because the fatal ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(platform::create_directories(path_).has_value());
  }
  // The result of the removal is dropped, so leftovers in the temporary folder do not fail a test.
  ~ClientConfig() { (void)platform::remove_tree(path_); }
  const fs::path& path() const { return path_; }
  void write(const std::string& content) const {
    // The file name is spelled out instead of taken from kLanguagePreferenceFileName, so changing
    // that constant makes these tests fail. A failing ASSERT here leaves only write; the calling
    // test goes on.
    ASSERT_TRUE(base::replace_file_atomically(path_ / "language.json", content).has_value());
  }

 private:
  fs::path path_;
};

// `content` padded with blanks after the JSON value to exactly `size` bytes.
std::string padded(std::string content, size_t size) {
  // resize would also cut text longer than size, so size must be at least the length of the
  // content. The 37 bytes of kPtBr get 987 blanks to reach 1024.
  content.resize(size, ' ');
  return content;
}

TEST(LanguageTest, StoredPreferenceThenLocaleThenEnglish) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    const char* locale;
    Language expected;
  };
  const std::string kPtBr = R"({"schema_version":1,"locale":"PT_br"})";
  // Where a file is present, its locale and the system's point to different languages, so the
  // result shows which source was used. The version 257 matters because cut down to eight bits it
  // would become 1 and be accepted. The 1024 and 1025 byte rows hold the same JSON and differ by
  // one blank, so only the size limit can separate them.
  const Case cases[] = {
      {"no file: the locale", std::nullopt, "es-ES", kEs},
      {"no file, unknown locale: English", std::nullopt, "de-DE", kEn},
      {"no file, empty locale: English", std::nullopt, "", kEn},
      {"the preference wins over the locale", kPtBr, "en-US", kPt},
      {"members in any order", R"({"locale":"es","schema_version":1})", "en-US", kEs},
      {"schema version 2: the locale", R"({"schema_version":2,"locale":"pt-BR"})", "es-ES", kEs},
      {"unknown locale in the file keeps the system's", R"({"schema_version":1,"locale":"fr"})", "es-ES", kEs},
      {"extra member is ignored", R"({"schema_version":1,"locale":"es","theme":"dark"})", "en-US", kEs},
      {"missing schema_version", R"({"locale":"es"})", "pt-BR", kPt},
      {"missing locale", R"({"schema_version":1})", "pt-BR", kPt},
      {"repeated member", R"({"schema_version":1,"locale":"es","locale":"es"})", "pt-BR", kPt},
      {"schema_version out of range", R"({"schema_version":257,"locale":"es"})", "pt-BR", kPt},
      {"schema_version as text", R"({"schema_version":"1","locale":"es"})", "pt-BR", kPt},
      {"locale of the wrong type", R"({"schema_version":1,"locale":5})", "pt-BR", kPt},
      {"positional form", R"([1,"es"])", "pt-BR", kEs},
      {"trailing characters", kPtBr + "x", "es-ES", kEs},
      {"trailing white space", kPtBr + " \n\t", "es-ES", kPt},
      {"not JSON", "pt-BR", "es-ES", kEs},
      {"exactly 1024 bytes is read", padded(kPtBr, 1024), "es-ES", kPt},
      {"1025 bytes is ignored", padded(kPtBr, 1025), "es-ES", kEs},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps the file of one row from being read by the next.
    ClientConfig config;
    if (c.file) config.write(*c.file);
    EXPECT_EQ(resolve_language_from(c.locale, config.path()), c.expected) << c.name;
  }
  // With no config folder at all the file step is skipped and the locale decides.
  EXPECT_EQ(resolve_language_from("es-ES", std::nullopt), kEs) << "no folders";
}

// Sets environment variables for one scope; an empty value counts as unset for the readers
// used here.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  // A copy would restore the same variables a second time, at the end of its own scope.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    // Newest first, so a name set twice ends with its value from before the scope.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      (void)platform::set_environment_variable(it->first, it->second);
  }
  void set(const std::string& name, const std::string& value) {
    // The old value is saved before the change, so even a failed set is followed by a restore. An
    // unset variable is saved as "" and comes back as an empty one.
    saved_.emplace_back(name, platform::get_environment_variable(name).value_or(""));
    ASSERT_TRUE(platform::set_environment_variable(name, value).has_value());
  }

 private:
  // One entry for each call of set, oldest first. With LANG set to "pt_BR.UTF-8" and then
  // "de_DE.UTF-8", the entries hold the original value and then "pt_BR.UTF-8"; undoing them
  // backwards ends at the original.
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The whole chain through the client's real folders, redirected to a private application-data
// folder.
class ResolveLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::create_directories(root_).has_value());
    // From here on resolve_application_folders takes its bases from under root_, so the real
    // preference of whoever runs the tests is neither read nor changed.
    env_.set("NORVA_TEST_APPDATA", platform::path_to_utf8(root_));
  }
  // Runs before the members are destroyed, so the variable still names the removed folder until
  // env_ restores it.
  void TearDown() override { (void)platform::remove_tree(root_); }

  void write_preference(const std::string& content) {
    // The path is written out instead of asked from the resolver, so a change in the layout or in
    // the names used by resolve_language shows up as a failure. It lies under "Roaming" because
    // config is a roaming folder.
    const fs::path config = root_ / "Roaming" / "Quillet" / "Quillet Native Ambervoltic" / "config";
    ASSERT_TRUE(platform::create_directories(config).has_value());
    ASSERT_TRUE(base::replace_file_atomically(config / "language.json", content).has_value());
  }

  // GoogleTest builds a new fixture object for each test, so each test gets its own folder name.
  const fs::path root_ = fs::temp_directory_path() / base::new_prefixed_id("norva-appdata");
  ScopedEnvironment env_;
};

TEST_F(ResolveLanguageTest, ReadsThePreferenceInTheClientsConfigFolder) {
  write_preference(R"({"schema_version":1,"locale":"es-MX"})");
  EXPECT_EQ(resolve_language(), kEs);
  // The same file is replaced between two calls in one process; a remembered first answer would
  // still give Spanish.
  write_preference(R"({"schema_version":1,"locale":"pt"})");
  EXPECT_EQ(resolve_language(), kPt);  // nothing cached
}

TEST_F(ResolveLanguageTest, WithoutAPreferenceTheUserLocaleDecides) {
#ifdef _WIN32
  // Under Wine the user locale is fixed when the process starts.
  const Language expected = language_from_locale(platform::user_locale_name()).value_or(kEn);
  // The locale cannot be chosen here, so the expected value is derived from whatever the system
  // reports.
  EXPECT_EQ(resolve_language(), expected);
#else
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they are emptied to let LANG decide the
  // cases below.
  env_.set("LC_ALL", "");
  env_.set("LC_MESSAGES", "");
  env_.set("LANG", "pt_BR.UTF-8");
  EXPECT_EQ(resolve_language(), kPt);
  // A locale that is known but not supported and, further down, no locale at all both end at
  // English.
  env_.set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(resolve_language(), kEn);
  env_.set("LANG", "");
  EXPECT_EQ(resolve_language(), kEn);
  // The file says Spanish and LANG says Portuguese, so Spanish shows that the preference is asked
  // first.
  write_preference(R"({"schema_version":1,"locale":"es"})");
  env_.set("LANG", "pt_BR.UTF-8");
  EXPECT_EQ(resolve_language(), kEs);
#endif
}

}  // namespace
}  // namespace norva::shared
