#include "shared/src/url_scheme.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/crypto/token.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/registry.h"

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace norva::shared {
namespace {

const std::string kKey = "Software\\Classes\\tovrel";
const std::string kIconKey = kKey + "\\DefaultIcon";
const std::string kCommandKey = kKey + "\\shell\\open\\command";

#ifdef _WIN32
const std::string kPathWithBlanks = "C:\\Program Files\\Norva Games\\norva_launcher.exe";
const std::string kOtherPath = "C:\\Norva\\launcher.exe";
#else
const std::string kPathWithBlanks = "/opt/Norva Games/norva_launcher.exe";
const std::string kOtherPath = "/srv/norva/launcher.exe";
#endif

// A value as text, or a marker that tells why there is none.
std::string text_of(const std::string& key, const std::string& name) {
  auto value = platform::read_registry_value(key, name);
  if (!value) return "<absent>";
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return "<dword>";
}

// On Linux the registry stand-in lives under the config folder: point it at a private one, so no
// test touches the real user's files. On Windows the keys go to the real current-user hive and are
// deleted afterwards (the launcher registers the scheme again on its next start).
class UrlSchemeTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / base::new_prefixed_id("norva-scheme");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  }
#endif
  void TearDown() override {
    (void)platform::delete_registry_tree(kKey);
#ifndef _WIN32
    for (auto& [name, old] : saved_) old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str());
    (void)platform::remove_tree(home_);
#endif
  }

#ifndef _WIN32
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
#endif
};

struct Written {
  const std::string& key;
  const char* name;
  std::string data;
};

void expect_values(const std::vector<Written>& rows) {
  for (const Written& row : rows) EXPECT_EQ(text_of(row.key, row.name), row.data) << row.key << " [" << row.name << "]";
}

std::vector<Written> registration_of(const std::string& path) {
  return {{kKey, "", "URL:Tovrel"},
          {kKey, "URL Protocol", ""},
          {kIconKey, "", path},
          {kCommandKey, "", "\"" + path + "\" --link \"%1\""}};
}

TEST_F(UrlSchemeTest, WritesFourValuesUnderThreeKeysAndOverwritesOnRerun) {
  // The path has blanks: quoted in the command, bare as the icon. Twice the same path, then
  // another: every run leaves exactly the current registration.
  for (const std::string& path : {kPathWithBlanks, kPathWithBlanks, kOtherPath}) {
    auto registered = register_url_protocol("tovrel", platform::path_from_utf8(path), "Tovrel");
    ASSERT_TRUE(registered.has_value()) << registered.error().to_string();
    expect_values(registration_of(path));
  }
}

#ifndef _WIN32
TEST_F(UrlSchemeTest, PathThatIsNotUtf8IsShownWithReplacementCharacter) {
  ASSERT_TRUE(register_url_protocol("tovrel", std::filesystem::path("/opt/bad\xff/launcher"), "Tovrel").has_value());
  EXPECT_EQ(text_of(kIconKey, ""), "/opt/bad\xEF\xBF\xBD/launcher");
  EXPECT_EQ(text_of(kCommandKey, ""), "\"/opt/bad\xEF\xBF\xBD/launcher\" --link \"%1\"");
}
#endif

TEST_F(UrlSchemeTest, SchemeCharacters) {
  struct Case {
    std::string scheme;
    bool accepted;
  };
  const Case cases[] = {
      {"tovrel-beta", true}, {"1tovrel", true}, {"Tovrel", false}, {"tov.rel", false}, {"tov+rel", false}, {"", false},
  };
  for (const Case& c : cases) {
    const std::string key = "Software\\Classes\\" + c.scheme;
    auto registered = register_url_protocol(c.scheme, platform::path_from_utf8(kOtherPath), "Tovrel");
    EXPECT_EQ(registered.has_value(), c.accepted) << c.scheme;
    if (c.accepted) {
      EXPECT_EQ(text_of(key + "\\shell\\open\\command", ""), "\"" + kOtherPath + "\" --link \"%1\"") << c.scheme;
      (void)platform::delete_registry_tree(key);
    } else {
      EXPECT_EQ(registered.error().to_string(), "esquema de URL invalido") << c.scheme;
      EXPECT_EQ(text_of(key, ""), "<absent>") << c.scheme;
    }
  }
}

#if !defined(_WIN32) && defined(NORVA_TESTING)
// The Linux registry stand-in writes each value through the file layer, so its fault hook can
// refuse one value; the real registry is out of its reach.
TEST_F(UrlSchemeTest, RefusedValueStopsRegistrationWithoutRollback) {
  struct Case {
    int failing_write;  // values are written in table order, one write each
    std::string error;
    std::vector<bool> present;
  };
  const Case cases[] = {
      {2, "registro recusou URL Protocol (codigo 28)", {true, false, false, false}},
      {3, "registro recusou  (codigo 28)", {true, true, false, false}},
      {4, "registro recusou  (codigo 28)", {true, true, true, false}},
  };
  const auto rows = registration_of(kOtherPath);
  for (const Case& c : cases) {
    (void)platform::delete_registry_tree(kKey);
    {
      platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(
          platform::faults::FaultPoint::write, c.failing_write,
          {.code = 28, .kind = base::OsErrorKind::disk_full, .message = "No space left on device"}));
      auto registered = register_url_protocol("tovrel", platform::path_from_utf8(kOtherPath), "Tovrel");
      ASSERT_FALSE(registered.has_value());
      EXPECT_EQ(registered.error().to_string(), c.error);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(text_of(rows[i].key, rows[i].name), c.present[i] ? rows[i].data : "<absent>")
          << "write " << c.failing_write << ", row " << i;
    }
    // A later successful run completes the registration.
    ASSERT_TRUE(register_url_protocol("tovrel", platform::path_from_utf8(kOtherPath), "Tovrel").has_value());
    expect_values(rows);
  }
}
#endif

}  // namespace
}  // namespace norva::shared
