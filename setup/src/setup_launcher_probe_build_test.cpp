/*
 * Runs parse_launcher_build over a table of identities, expecting either a version or an exact
 * error text, and then checks how versions compare. Rows with more than one fault also fix which
 * error is reported first.
 */
#include <gtest/gtest.h>

#include "setup/src/setup_launcher_probe.h"

namespace norva::setup {
namespace {

// A row with a version must parse, and its message is ignored. A row without one must fail with
// exactly that message.
struct BuildCase {
  std::string identity;
  std::optional<LauncherVersion> version;
  std::string message;
};

TEST(ParseLauncherBuild, Table) {
  const std::string p = "windows-x86_64-ambervoltic-beta-launcher-";
  // Includes the dash, so a row can leave out the whole origin or add a thirteenth digit to it.
  const std::string o = "-53caff6b4c76";
  // The largest 64-bit value passes as a component and the next one, ending in 6, is out of range.
  // A trailing dot counts as a fourth component, so 1.2.3. is invalid, not incomplete.
  const BuildCase cases[] = {
      {p + "0.1.2" + o, LauncherVersion{0, 1, 2}, ""},
      {p + "10.20.30" + o, LauncherVersion{10, 20, 30}, ""},
      {p + "18446744073709551615.0.18446744073709551615" + o, LauncherVersion{UINT64_MAX, 0, UINT64_MAX}, ""},
      {p + "18446744073709551616.0.0" + o, std::nullopt, "versao do launcher fora do limite"},
      {p + "0.0.99999999999999999999999" + o, std::nullopt, "versao do launcher fora do limite"},
      {p + "1.2" + o, std::nullopt, "versao do launcher incompleta"},
      {p + "1" + o, std::nullopt, "versao do launcher incompleta"},
      {p + "1.2.3.4" + o, std::nullopt, "versao do launcher invalida"},
      {p + "1.2.3." + o, std::nullopt, "versao do launcher invalida"},
      {p + "01.2.3" + o, std::nullopt, "versao do launcher invalida"},
      {p + "01.2" + o, std::nullopt, "versao do launcher invalida"},  // judged before counting
      {p + "1..3" + o, std::nullopt, "versao do launcher invalida"},
      {p + "1.+2.3" + o, std::nullopt, "versao do launcher invalida"},
      {p + "1.2.3" + o + "0", std::nullopt, "origem do launcher invalida"},
      {p + "1.2.3-53CAFF6B4C76", std::nullopt, "origem do launcher invalida"},
      {p + "1.2.3-53caff6b4c7", std::nullopt, "origem do launcher invalida"},
      {p + "1.2.3-53caff6b4c7g", std::nullopt, "origem do launcher invalida"},
      {p + "1.2.3", std::nullopt, "identidade do launcher sem origem"},
      {p, std::nullopt, "identidade do launcher sem origem"},
      {"windows-x86_64-ambervoltic-stable-launcher-1.2.3" + o, std::nullopt,
       "identidade do launcher pertence a outro produto ou alvo"},
      {"", std::nullopt, "identidade do launcher pertence a outro produto ou alvo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    auto parsed = parse_launcher_build(c.identity);
    if (c.version) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.version);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.message);
    }
  }
}

// In the first two pairs the smaller version has the larger later parts, so comparing in the wrong
// order would fail. The result rests on the order in which LauncherVersion declares its fields.
TEST(LauncherVersion, ComparesMajorThenMinorThenPatch) {
  EXPECT_LT((LauncherVersion{0, 9, 9}), (LauncherVersion{1, 0, 0}));
  EXPECT_LT((LauncherVersion{1, 0, 9}), (LauncherVersion{1, 1, 0}));
  EXPECT_LT((LauncherVersion{1, 1, 1}), (LauncherVersion{1, 1, 2}));
}

}  // namespace
}  // namespace norva::setup
