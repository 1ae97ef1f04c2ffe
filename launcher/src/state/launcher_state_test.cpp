/*
 * Pins the JSON form of the launcher's records: field order, nulls, omitted fields, escapes, and
 * the errors for input that is refused. Exact bytes matter because the journal's checksum is taken
 * over the state serialized again, so a change in the written form would make stored slots fail
 * their check.
 */
#include "launcher/src/state/launcher_state.h"

#include <gtest/gtest.h>

namespace norva::launcher {
namespace {

const char* kBuild = R"({"version":"1.2.0","buildId":"b1","relativeDir":"versions/b1","entrypoint":"Quillet.exe"})";

// The fields that are left out while empty stay unset here. The backslash in the last good
// entrypoint takes an escape through the round trip.
LauncherState full_state() {
  LauncherState s;
  s.installationId = "install_abc";
  s.active = InstalledBuild{"1.2.0", "b1", "versions/b1", "Quillet.exe"};
  s.lastGood = InstalledBuild{"1.1.0", "b0", "versions/b0", "bin\\Quillet.exe"};
  s.pending = PendingActivation{*s.active, s.lastGood, "boot_xyz", std::nullopt, std::nullopt};
  s.cachedDecision = SignedEnvelope{1, "k1", "cGF5bG9hZA", "c2ln"};
  return s;
}

TEST(LauncherState, EmptyOptionalsAreWrittenAsNullInDeclarationOrder) {
  LauncherState s;
  s.installationId = "install_x";
  std::string out;
  ASSERT_TRUE(write_launcher_state(out, s));
  // Three optional fields do not appear at all: the rollback memory, the latest rollback and the
  // confirmed content are omitted rather than written as null.
  EXPECT_EQ(out, R"({"schemaVersion":1,"installationId":"install_x","active":null,"lastGood":null,"pending":null,)"
                 R"("cachedDecision":null})");
  // A missing `active` reads the same as a null one.
  auto without_active = read_launcher_state(
      R"({"schemaVersion":1,"installationId":"install_x","lastGood":null,"pending":null,"cachedDecision":null})");
  ASSERT_TRUE(without_active) << without_active.error().to_string();
  EXPECT_EQ(*without_active, s);
}

TEST(LauncherState, EveryRecordRoundTripsToIdenticalBytes) {
  std::string first;
  ASSERT_TRUE(write_launcher_state(first, full_state()));
  auto read = read_launcher_state(first);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, full_state());
  std::string second;
  ASSERT_TRUE(write_launcher_state(second, *read));
  // Equal values alone would not do: the second writing has to repeat the first byte for byte.
  EXPECT_EQ(first, second);

  JournalRecord record{1, 7, full_state(), std::string(64, 'a')};
  auto journal = json::read_record<JournalRecord>(json::to_json(record).value());
  ASSERT_TRUE(journal) << journal.error().to_string();
  EXPECT_EQ(*journal, record);
}

TEST(LauncherState, ArrayFormEqualsObjectForm) {
  auto from_array = read_launcher_state(R"([1,"install_x"])");
  ASSERT_FALSE(from_array);
  EXPECT_NE(from_array.error().to_string().find("invalid length 2, expected struct LauncherState with 9 elements"),
            std::string::npos)
      << from_array.error().to_string();
  // Six elements are enough: of the nine fields, the last three are defaulted and may be missing
  // from the end. The two-element array above stops short of that, though its error names all
  // nine.
  auto array = read_launcher_state(std::string(R"([1,"install_x",)") + kBuild + ",null,null,null]");
  auto object = read_launcher_state(std::string(R"({"schemaVersion":1,"installationId":"install_x","active":)") +
                                    kBuild + R"(,"lastGood":null,"pending":null,"cachedDecision":null})");
  ASSERT_TRUE(array) << array.error().to_string();
  ASSERT_TRUE(object);
  EXPECT_EQ(*array, *object);
}

// A success becomes "accepted", so a row that wrongly parses fails the comparison with a readable
// text.
template <class Reader>
std::string read_error(Reader reader, std::string_view json) {
  auto r = reader(json);
  return r ? std::string("accepted") : r.error().to_string();
}

TEST(LauncherState, StrictReadingErrors) {
  // All four fields of a build, so each row using it has just the one fault it adds. Among the
  // numbers, 1.0 is refused although its value is whole, and 4294967296 is one more than a
  // `uint32_t` can hold.
  const std::string build = R"("version":"1","buildId":"b","relativeDir":"v","entrypoint":"e")";
  struct Case {
    std::string error;
    std::string error_start;
  } cases[] = {
      {read_error(read_pending_activation, R"({"candidate":{)" + build + "}}"), "missing field `bootToken`"},
      {read_error(read_installed_build, "{" + build + R"(,"extra":1})"), "unknown field `extra`"},
      {read_error(read_installed_build, R"({"buildId":"c",)" + build + "}"), "duplicate field `buildId`"},
      {read_error(read_launcher_state, R"({"schemaVersion":1.0,"installationId":"i"})"),
       "invalid type: floating point `1.0`, expected u32"},
      {read_error(read_launcher_state, R"({"schemaVersion":-1,"installationId":"i"})"),
       "invalid value: integer `-1`, expected u32"},
      {read_error(read_launcher_state, R"({"schemaVersion":4294967296,"installationId":"i"})"),
       "invalid value: integer `4294967296`, expected u32"},
  };
  // Only the start is compared; the rows do not fix what follows it in the message.
  for (const auto& c : cases) EXPECT_TRUE(c.error.starts_with(c.error_start)) << c.error;

  // `previous` is optional and may be missing, unlike `bootToken` in the first row.
  auto pending = read_pending_activation(R"({"candidate":{)" + build + R"(},"bootToken":"boot_1"})");
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->previous);
}

// Quotes, backslashes and control characters are escaped, the newline in its short form; the slash
// and the non-ASCII letters are written as they are.
TEST(LauncherState, TextEscapes) {
  InstalledBuild b{"1\n\"\x1f", "é/ü", "versions/x", "a\\b"};
  std::string out;
  ASSERT_TRUE(write_installed_build(out, b));
  EXPECT_EQ(out, R"({"version":"1\n\"\u001f","buildId":"é/ü","relativeDir":"versions/x","entrypoint":"a\\b"})");
}

}  // namespace
}  // namespace norva::launcher
